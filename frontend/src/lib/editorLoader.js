// The rich-text editor is served as plain files under /tinymce/ and loaded on
// first use; every field of every page shares the one script.

const SCRIPT_ID = 'tinymce-script'
const BASE = '/tinymce'
const SCRIPT_SRC = `${BASE}/tinymce.min.js`
const POLL_MS = 100

// Scripts the page adds run in the order they were added (the library
// before its add-ons), each as soon as it and those before it have
// arrived; the browser compiles them off the main thread meanwhile.
function addScript(src, props = {}) {
  const s = document.createElement('script')
  Object.assign(s, { src, referrerPolicy: 'origin', async: false }, props)
  document.head.appendChild(s)
  return s
}

// One wait for the script, shared by every field: it ends when the script's
// load event fires or, should that be missed, at the next poll.
let scriptLoaded = null

function waitForScript() {
  if (scriptLoaded) return scriptLoaded
  scriptLoaded = new Promise((resolve) => {
    let s = document.getElementById(SCRIPT_ID)
    // Every editor waits for it, and the add-ons fetched beside it wait
    // for it to run.
    if (!s) s = addScript(SCRIPT_SRC, { id: SCRIPT_ID, fetchPriority: 'high' })
    const timer = setInterval(check, POLL_MS)
    s.addEventListener('load', check)
    function check() {
      if (!window.tinymce) return
      clearInterval(timer)
      s.removeEventListener('load', check)
      resolve(window.tinymce)
    }
  })
  return scriptLoaded
}

// Add-on scripts added by preloadEditor, by path, each settled once it has
// run or failed (the editor's own loader then reports a failure).
const addOns = new Map()

function addOnsRun() {
  return Promise.all(addOns.values())
}

// Resolves with the editor library once its script and the add-ons started
// beside it have run; with a time-out, rejects when that has not happened
// after that many milliseconds.
export function loadTinymce({ timeoutMs = 0 } = {}) {
  const library = window.tinymce ? Promise.resolve(window.tinymce) : waitForScript()
  const loaded = library.then((tinymce) => addOnsRun().then(() => tinymce))
  if (!timeoutMs) return loaded
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Editor tidak dapat dimuat')), timeoutMs)
    loaded.then((tinymce) => {
      clearTimeout(timer)
      resolve(tinymce)
    })
  })
}

export const FULL_PLUGINS =
  'anchor code autolink charmap codesample emoticons image link lists media searchreplace table visualblocks wordcount'
export const INLINE_PLUGINS = 'image link autolink lists'

// Starts the editor's script and, beside it, the theme, model, icons and
// the given plugins that its editors load next, and fetches the interface
// skin, while a page still loads its data. The add-ons run right after the
// library and register themselves with it, so that its editors find them
// and load nothing more. The files are those of the editor's own default
// layout under /tinymce/ (vite.config.js copies it).
const ADD_ONS = ['themes/silver/theme.min.js', 'models/dom/model.min.js', 'icons/default/icons.min.js']
const SKIN = 'skins/ui/oxide/skin.min.css'

export function preloadEditor(...pluginLists) {
  waitForScript()
  const names = new Set(pluginLists.join(' ').split(/\s+/).filter(Boolean))
  for (const path of [...ADD_ONS, ...[...names].map((n) => `plugins/${n}/plugin.min.js`)]) {
    if (addOns.has(path)) continue
    const s = addScript(`${BASE}/${path}`)
    addOns.set(path, new Promise((resolve) => {
      s.addEventListener('load', resolve)
      s.addEventListener('error', resolve)
    }))
  }
  const href = `${BASE}/${SKIN}`
  if (!document.querySelector(`link[rel="preload"][href="${href}"]`)) {
    const link = document.createElement('link')
    link.rel = 'preload'
    link.as = 'style'
    link.href = href
    document.head.appendChild(link)
  }
}
