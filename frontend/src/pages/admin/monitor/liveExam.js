import { ref, computed, watch, onBeforeUnmount } from 'vue'
import examService from '@/services/examService'
import { toast } from '@/lib/toast'
import { errorText } from '@/lib/errors'

// What the monitor and the score board share: the status labels, the
// progress bar, the score colours, the filters, and the chosen active exam
// with its one 10-second reload.

export const STATUS = {
  ongoing: { label: '🟢 Mengerjakan', color: 'green' },
  not_started: { label: '⬜ Belum Mulai', color: 'gray' },
  completed: { label: '✅ Selesai', color: 'blue' },
  kicked: { label: '🚫 Dikeluarkan', color: 'red' },
}
export const STATUS_FILTERS = [
  ['', 'Semua Status'], ['ongoing', 'Mengerjakan'], ['completed', 'Selesai'], ['not_started', 'Belum Mulai'], ['kicked', 'Dikeluarkan'],
]
export const statusOf = (s) => STATUS[s] || { label: s, color: 'gray' }

export function progressOf(p) {
  const total = Number(p.total_soal) || 0
  const answered = Number(p.answered_count) || 0
  const percent = total > 0 ? Math.round((answered / total) * 100) : 0
  let color = 'gray'
  if (percent >= 80) color = 'green'
  else if (percent >= 50) color = 'blue'
  else if (percent >= 20) color = 'yellow'
  const shown = p.status === 'ongoing' || p.status === 'completed'
  return { percent, color, text: `${answered}/${total}`, shown }
}

export const hasScore = (p) => p.score !== null && p.score !== undefined && p.score !== ''
export function scoreClass(v) {
  const n = Number(v)
  if (n >= 80) return 'score-green'
  if (n >= 60) return 'score-yellow'
  return 'score-red'
}

// Search in name or exam number, group and status, as both pages offer them.
export function useRowFilters(rows) {
  const search = ref('')
  const group = ref('')
  const status = ref('')
  const groups = computed(() => [...new Set(rows.value.map((p) => p.group_nama).filter((g) => g && g !== '-'))].sort())
  const filtered = computed(() => {
    const q = search.value.trim().toLowerCase()
    return rows.value.filter((p) => {
      if (q && !String(p.nama || '').toLowerCase().includes(q) && !String(p.nis || '').toLowerCase().includes(q)) return false
      if (group.value && p.group_nama !== group.value) return false
      if (status.value && p.status !== status.value) return false
      return true
    })
  })
  return { search, group, status, groups, filtered }
}

export const REFRESH_MS = 10000

// The active exams, the chosen one and its data, read now and then every
// 10 seconds by one timer: replaced when the exam changes, stopped when none
// is chosen or the page goes. `onData(data, extra)` takes each reading (the reply's "data");
// `onChange()` runs when another exam is chosen.
export function useLiveExam({ loadFailText, onData, onChange, extra }) {
  const exams = ref([])
  const selected = ref('')
  const data = ref(null)
  const loading = ref(false)
  let timer = null
  let generation = 0

  async function loadExams() {
    try {
      const res = await examService.getJadwalList({ is_active: 'true' })
      exams.value = Array.isArray(res?.data) ? res.data : []
    } catch (err) {
      toast.error(errorText(err, 'Gagal memuat data jadwal'))
    }
  }

  async function read(showLoading) {
    const id = selected.value
    if (!id) return
    const mine = generation
    if (showLoading) loading.value = true
    try {
      const [res, more] = await Promise.all([examService.getMonitor(id), extra ? extra() : null])
      // A reading of an exam no longer chosen is dropped.
      if (mine !== generation) return
      const body = res?.data && typeof res.data === 'object' ? res.data : {}
      data.value = body
      onData?.(body, more)
    } catch (err) {
      if (mine === generation) toast.error(errorText(err, loadFailText))
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  function stop() {
    clearInterval(timer)
    timer = null
  }

  watch(selected, (id) => {
    generation += 1
    stop()
    data.value = null
    onChange?.()
    if (!id) return
    read(true)
    timer = setInterval(() => read(false), REFRESH_MS)
  })

  onBeforeUnmount(() => {
    generation += 1
    stop()
  })

  return { exams, selected, data, loading, loadExams, reload: () => read(false) }
}
