import { ref, onMounted } from 'vue'
import { toast } from '@/lib/toast'
import { errorText } from '@/lib/errors'

// The read on opening and the save of a settings page. `read()` fills the
// page's form (`readFailed(err)` takes its failure); `write()` sends it and
// keeps what the reply says, then the success toast `savedText` shows and
// `afterSave(reply)` runs; a failure of either shows the reply's "error" or
// `saveFailText`.
export function useSettingsForm({ read, readFailed, write, savedText, saveFailText = 'Gagal menyimpan konfigurasi', afterSave }) {
  const loading = ref(true)
  const saving = ref(false)

  async function load() {
    loading.value = true
    try {
      await read()
    } catch (err) {
      readFailed(err)
    } finally {
      loading.value = false
    }
  }

  async function save() {
    saving.value = true
    try {
      const reply = await write()
      toast.success(savedText)
      if (afterSave) await afterSave(reply)
    } catch (err) {
      toast.error(errorText(err, saveFailText))
    } finally {
      saving.value = false
    }
  }

  onMounted(load)
  return { loading, saving, load, save }
}
