import { KEY_TOKEN } from './storage'

// The editor library's script and add-ons: lib/editorLoader.js.
export { loadTinymce, preloadEditor, FULL_PLUGINS, INLINE_PLUGINS } from './editorLoader'

let serial = 0
export function newEditorId(prefix = 'editor') {
  serial += 1
  return `${prefix}-${serial}-${Math.random().toString(36).slice(2, 8)}`
}

export const FONT_FAMILY_FORMATS = [
  'Andale Mono=andale mono,times',
  'Arial=arial,helvetica,sans-serif',
  'Arial Black=arial black,avant garde',
  'Book Antiqua=book antiqua,palatino',
  'Comic Sans MS=comic sans ms,sans-serif',
  'Courier New=courier new,courier',
  'Georgia=georgia,palatino',
  'Helvetica=helvetica',
  'Impact=impact,chicago',
  'Symbol=symbol',
  'Tahoma=tahoma,arial,helvetica,sans-serif',
  'Terminal=terminal,monaco',
  'Times New Roman=times new roman,times',
  "Traditional Arabic='Traditional Arabic',serif",
  'Trebuchet MS=trebuchet ms,geneva',
  'Verdana=verdana,geneva',
  'Webdings=webdings',
  'Wingdings=wingdings,zapf dingbats',
].join('; ')

// The full editor edits in a frame of its own, which needs the face; an
// inline editor edits in the page, whose style sheet (styles/main.css)
// already declares it.
export const ARABIC_FACE =
  "@font-face { font-family: 'Traditional Arabic'; src: url('/fonts/Traditional_Arabic.ttf') format('truetype'); font-display: swap; }"

export const IMAGE_TYPES = 'image/jpeg,image/png,image/gif,image/webp,image/svg+xml,image/bmp'
export const MEDIA_TYPES =
  'audio/mpeg,audio/wav,audio/ogg,audio/mp4,audio/aac,audio/flac,video/mp4,video/webm,video/avi,video/quicktime,video/x-matroska'

// Sends a file to the bank's media folder; resolves with its /storage/ URL.
// Sent with the staff token directly: the shared client would send a
// student's token first and speaks JSON.
export async function uploadMedia(file, bankId, fileName) {
  const form = new FormData()
  if (fileName) form.append('file', file, fileName)
  else form.append('file', file)
  form.append('bank_id', bankId ? String(bankId) : '0')
  const headers = {}
  const token = localStorage.getItem(KEY_TOKEN)
  if (token) headers.Authorization = `Bearer ${token}`
  let res
  try {
    res = await fetch('/api/admin/upload-media', { method: 'POST', body: form, headers })
  } catch {
    throw new Error('Upload gagal')
  }
  let reply = null
  try {
    reply = await res.json()
  } catch {
    /* no JSON */
  }
  if (!res.ok || !reply?.location) throw new Error(reply?.error || 'Upload gagal')
  return reply.location
}

// Asks the server to delete an uploaded file; the server keeps files that a
// stored question still shows, and a failure is only logged.
export async function deleteMedia(url) {
  const headers = { 'Content-Type': 'application/json' }
  const token = localStorage.getItem(KEY_TOKEN)
  if (token) headers.Authorization = `Bearer ${token}`
  try {
    await fetch('/api/admin/media', { method: 'DELETE', headers, body: JSON.stringify({ url }) })
  } catch (err) {
    console.warn('Gagal menghapus media:', url, err)
  }
}

// The src values of the picture tags of some HTML. The parsed document is
// inert: nothing in it loads or runs.
export function imageSources(html) {
  const found = new Set()
  if (!html) return found
  const doc = new DOMParser().parseFromString(String(html), 'text/html')
  for (const img of doc.querySelectorAll('img[src]')) found.add(img.getAttribute('src'))
  return found
}

export function hasImage(html) {
  return /<img\b/i.test(html || '')
}

// Plain text of some HTML, for blank tests and short labels.
export function plainText(html) {
  if (!html) return ''
  const doc = new DOMParser().parseFromString(String(html), 'text/html')
  return (doc.body.textContent || '').replace(/\u00a0/g, ' ')
}

function pickFile(accept) {
  return new Promise((resolve) => {
    const input = document.createElement('input')
    input.type = 'file'
    input.accept = accept
    input.style.display = 'none'
    input.addEventListener('change', () => {
      resolve(input.files?.[0] || null)
      input.remove()
    })
    document.body.appendChild(input)
    input.click()
  })
}

// Settings both editors share; `bankId` is read when an upload starts.
export function sharedSettings(getBankId, pickerTypes) {
  return {
    license_key: 'gpl',
    promotion: false,
    branding: false,
    font_family_formats: FONT_FAMILY_FORMATS,
    // Media URLs stay exactly as the server gave them.
    relative_urls: false,
    convert_urls: false,
    remove_script_host: false,
    document_base_url: '/',
    automatic_uploads: true,
    paste_data_images: true,
    images_upload_handler: async (blobInfo) => {
      try {
        return await uploadMedia(blobInfo.blob(), getBankId(), blobInfo.filename())
      } catch (err) {
        throw { message: `Upload gagal: ${err.message}`, remove: true }
      }
    },
    file_picker_types: pickerTypes,
    file_picker_callback: async (callback, _value, meta) => {
      const file = await pickFile(meta.filetype === 'media' ? MEDIA_TYPES : IMAGE_TYPES)
      if (!file) return
      try {
        const location = await uploadMedia(file, getBankId())
        callback(location, { title: file.name, alt: file.name })
      } catch (err) {
        window.alert(`Upload gagal: ${err.message}`)
      }
    },
  }
}

// Picture sources that left an editor. They are deleted only once the page
// has saved, and only those absent from every saved field: a picture put
// back by undo, or one of a text never saved, stays on the server.
export function createRemovedMedia() {
  const removed = new Set()
  return {
    collect(sources) {
      for (const s of sources) removed.add(s)
    },
    async flush(savedHtml) {
      const kept = new Set()
      for (const html of savedHtml) for (const s of imageSources(html)) kept.add(s)
      const gone = [...removed].filter((s) => !kept.has(s))
      removed.clear()
      await Promise.all(gone.map((s) => deleteMedia(s)))
      return gone
    },
    discard() {
      removed.clear()
    },
    get size() {
      return removed.size
    },
  }
}
