import { reactive } from 'vue'

// One confirmation dialog per page, asked as a promise:
//   if (await ask({ title, message, confirmText, variant })) { ... }
// Bind `dialog` to ConfirmationModal with v-bind and its two events.
export function useConfirm() {
  const dialog = reactive({
    open: false,
    title: 'Konfirmasi',
    message: '',
    confirmText: 'Ya, Lanjutkan',
    cancelText: 'Batal',
    variant: 'default',
  })
  let settle = null

  function finish(answer) {
    const done = settle
    settle = null
    dialog.open = false
    done?.(answer)
  }

  function ask(options) {
    if (settle) finish(false)
    Object.assign(dialog, {
      title: 'Konfirmasi',
      message: 'Apakah Anda yakin?',
      confirmText: 'Ya, Lanjutkan',
      cancelText: 'Batal',
      variant: 'default',
      ...options,
      open: true,
    })
    return new Promise((resolve) => { settle = resolve })
  }

  return {
    dialog,
    ask,
    onConfirm: () => finish(true),
    onCancel: () => finish(false),
  }
}
