import { reactive } from 'vue'

// Notifications shown by the toast host of the root component.
export const toasts = reactive([])
const MAX_VISIBLE = 3
let nextId = 1

function push(kind, title, options = {}, lifetime = 4000) {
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
  success: (title, opts) => push('success', title, opts),
  error: (title, opts) => push('error', title, opts),
  info: (title, opts) => push('info', title, opts),
  warning: (title, opts) => push('warning', title, opts),
}

// Short-lived variant for pages: title plus optional description, 2 seconds.
export function useToast() {
  const short = (kind) => (title, description) => push(kind, title, { description }, 2000)
  return {
    toast: {
      success: short('success'),
      error: short('error'),
      info: short('info'),
      warning: short('warning'),
    },
  }
}
