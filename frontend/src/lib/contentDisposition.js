// The file name of a download's Content-Disposition header. `filename*`
// (charset'language'percent-encoded UTF-8, as the server sends names beyond
// ASCII) wins over `filename`, which then only holds an ASCII stand-in. A
// quoted name is taken whole (an exam title may hold a semicolon).

const PARAM = /(?:^|;)\s*([A-Za-z0-9!#$%&'*+.^_`|~-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;]*))/g

function extValue(text) {
  const m = /^([A-Za-z0-9!#$%&+^_`{}~-]*)'[^']*'(.*)$/.exec(text.trim())
  if (!m) return null
  const charset = m[1].toLowerCase()
  try {
    if (charset === 'utf-8' || charset === '') return decodeURIComponent(m[2])
    if (charset === 'iso-8859-1') return m[2].replace(/%([0-9A-Fa-f]{2})/g, (_, h) => String.fromCharCode(Number.parseInt(h, 16)))
  } catch {
    /* broken encoding: the plain name serves */
  }
  return null
}

export function fileNameOf(header, fallback) {
  const params = new Map()
  for (const m of String(header || '').matchAll(PARAM)) {
    const name = m[1].toLowerCase()
    if (params.has(name)) continue
    params.set(name, m[2] !== undefined ? m[2].replace(/\\(.)/g, '$1') : m[3].trim())
  }
  const ext = params.has('filename*') ? extValue(params.get('filename*')) : null
  if (ext) return ext
  return params.get('filename') || fallback
}
