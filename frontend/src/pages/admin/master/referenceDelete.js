import { toast } from '@/lib/toast'
import { errorText } from '@/lib/errors'

// Deleting a record that other records may still point at:
//   1. ask; 2. delete without force; 3. when the server answers 409 with
//   `needs_confirmation`, ask again with the server's text and, if confirmed,
//   delete with force. The forced delete fails with the kind's fixed text.
//
// ask:     the page's confirmation (see useConfirm)
// remove:  (force) => Promise
// first:   { title, message, confirmText }
// second:  { title, confirmText }
// texts:   { deleted, deleteFailed }
// Resolves true when the record was deleted.
export async function deleteWithReferences({ ask, remove, first, second, texts }) {
  if (!(await ask({ ...first, variant: 'destructive' }))) return false
  try {
    await remove(false)
  } catch (err) {
    const reply = err?.response
    if (reply?.status !== 409 || reply.data?.needs_confirmation !== true) {
      toast.error(errorText(err, texts.deleteFailed))
      return false
    }
    const again = await ask({
      title: second.title,
      message: reply.data.error || first.message,
      confirmText: second.confirmText,
      variant: 'destructive',
    })
    if (!again) return false
    try {
      await remove(true)
    } catch {
      toast.error(texts.deleteFailed)
      return false
    }
  }
  toast.success(texts.deleted)
  return true
}
