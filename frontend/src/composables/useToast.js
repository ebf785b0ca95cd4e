import { pushToast } from '@/lib/toast'

// Short-lived variant for pages: title plus optional description, 2 seconds.
export function useToast() {
  const short = (kind) => (title, description) => pushToast(kind, title, { description }, 2000)
  return {
    toast: {
      success: short('success'),
      error: short('error'),
      info: short('info'),
      warning: short('warning'),
    },
  }
}
