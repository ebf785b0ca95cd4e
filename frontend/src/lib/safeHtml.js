import DOMPurify from 'dompurify'

// HTML written by others (question text from the editor, Word import or the
// AI, the welcome and finish texts) passes here before it reaches the page:
// formatting, tables, lists and media stay; scripts, event attributes,
// frames, forms and foreign schemes go.

const FORBID_TAGS = [
  'script', 'style', 'link', 'meta', 'base', 'iframe', 'frame', 'frameset', 'object', 'embed',
  'form', 'input', 'button', 'select', 'option', 'textarea',
]
// http(s), mailto, and addresses without a scheme (/storage/..., #part,
// relative paths).
const ALLOWED_URI_REGEXP = /^(?:(?:https?|mailto):|[^a-z]|[a-z+.-]+(?:[^a-z+.:-]|$))/i
const URL_ATTRS = new Set(['src', 'href', 'xlink:href', 'poster', 'action', 'formaction'])

const purifier = DOMPurify(typeof window === 'undefined' ? undefined : window)

// Inline media may be data: URLs, but only pictures, audio and video.
purifier.addHook('uponSanitizeAttribute', (node, data) => {
  if (!URL_ATTRS.has(data.attrName)) return
  const value = String(data.attrValue || '').trim()
  if (/^data:/i.test(value) && !/^data:(?:image|audio|video)\//i.test(value)) data.keepAttr = false
})
// Links that open elsewhere cannot reach back into the exam page.
purifier.addHook('afterSanitizeAttributes', (node) => {
  if (node.tagName === 'A' && node.getAttribute('target')) node.setAttribute('rel', 'noopener noreferrer')
})

// Set once: a configuration given with each call is parsed again each time.
purifier.setConfig({
  USE_PROFILES: { html: true },
  FORBID_TAGS,
  ALLOWED_URI_REGEXP,
  ADD_ATTR: ['target'],
})

export function safeHtml(html) {
  if (html == null || html === '') return ''
  return purifier.sanitize(String(html))
}
