import { ref, watch, onMounted, onBeforeUnmount } from 'vue'
import { loadTinymce, imageSources } from '@/lib/richText'
import { safeHtml } from '@/lib/safeHtml'

// The life of one editor instance behind a field: start, content tracking,
// outside changes, read-only mode and removal. `settings(setup)` returns
// the init options of the kind of editor, with the given setup hook;
// `inline` tells that the editor edits its element in place.
export function useRichEditor({ props, emit, id, settings, timeoutMs = 0, inline = false }) {
  const ready = ref(false)
  let editor = null
  let known = new Set()
  let last = props.modelValue || ''
  let gone = false
  let shown = null // the value the field's element holds for its editor to start with

  // Reads the editor after a change: reports the HTML and the pictures
  // that left it since the last look.
  function sync() {
    if (!editor) return
    const html = editor.getContent()
    // `known` always holds the pictures of `last`.
    if (html === last) return
    const now = imageSources(html)
    // Pasted pictures pass through data: and blob: sources before their
    // upload ends; only server files can be deleted.
    const removed = [...known].filter((s) => !now.has(s) && !/^(?:data|blob):/i.test(s))
    known = now
    if (removed.length) emit('images-removed', removed)
    last = html
    emit('update:modelValue', html)
  }

  function setup(ed) {
    ed.on('init', () => {
      if (gone) return
      editor = ed
      // The editor has taken the shown text from its element; set it anew
      // when the filter changed it or the value changed meanwhile.
      if (shown === null || shown !== (props.modelValue || '')) ed.setContent(props.modelValue || '')
      last = ed.getContent()
      known = imageSources(last)
      if (props.disabled) ed.mode.set('readonly')
      ready.value = true
    })
    // The first node change comes right after the start, which has just
    // read the content.
    ed.on('change keyup nodechange input undo redo', (e) => {
      if (editor && !e.initial) sync()
    })
  }

  // While the editor starts, an inline field already shows its text and a
  // full one fetches its pictures: a page of many fields starts its
  // pictures at once instead of after the last editor. A full editor takes
  // its first content from its text area, which shows nothing itself.
  function showEarly() {
    const html = props.modelValue || ''
    if (inline) {
      const safe = safeHtml(html)
      document.getElementById(id).innerHTML = safe
      shown = safe === html ? html : null
    } else {
      for (const src of imageSources(html)) new Image().src = src
      document.getElementById(id).value = html
      shown = html
    }
  }

  onMounted(async () => {
    showEarly()
    let tinymce
    try {
      tinymce = await loadTinymce({ timeoutMs })
    } catch (err) {
      console.error(err.message)
      return
    }
    if (gone) return
    tinymce.get(id)?.remove()
    tinymce.init({ selector: `#${CSS.escape(id)}`, ...settings(setup) })
  })

  onBeforeUnmount(() => {
    gone = true
    const ed = editor || window.tinymce?.get(id)
    editor = null
    ed?.remove()
  })

  // A value set from outside: taken as it is, nothing deleted.
  watch(
    () => props.modelValue,
    (value) => {
      if (!editor) return
      const v = value || ''
      if (v === last || v === editor.getContent()) return
      const track = editor
      editor = null // the SetContent event below is not an author's change
      track.setContent(v)
      editor = track
      last = editor.getContent()
      known = imageSources(last)
    },
  )

  watch(
    () => props.disabled,
    (d) => editor?.mode.set(d ? 'readonly' : 'design'),
  )

  return {
    ready,
    getContent: () => (editor ? editor.getContent() : props.modelValue || ''),
    getTextContent: () => (editor ? editor.getContent({ format: 'text' }).trim() : ''),
    instance: () => editor,
  }
}
