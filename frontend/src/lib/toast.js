import { reactive } from 'vue'

// Notifications shown by the toast host of the root component.
export const toasts = reactive([])
const MAX_VISIBLE = 3
let nextId = 1

export function pushToast(kind, title, options = {}, lifetime = 4000) {
  const opts = typeof options === 'string' ? { description: options } : options || {}
  const item = {
    id: nextId++,
    kind,
    title: String(title ?? ''),
    description: opts.description ? String(opts.description) : '',
  }
  toasts.unshift(item)
  if (toasts.length > MAX_VISIBLE) toasts.splice(MAX_VISIBLE)
  const ms = opts.duration ?? lifetime
  setTimeout(() => dismiss(item.id), ms)
  return item.id
}

export function dismiss(id) {
  const i = toasts.findIndex((t) => t.id === id)
  if (i >= 0) toasts.splice(i, 1)
}

export const toast = {
  success: (title, opts) => pushToast('success', title, opts),
  error: (title, opts) => pushToast('error', title, opts),
  info: (title, opts) => pushToast('info', title, opts),
  warning: (title, opts) => pushToast('warning', title, opts),
}
