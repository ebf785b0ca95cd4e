import { shallowRef, ref, reactive, computed } from 'vue'
import siswaService from '@/services/siswaService'
import { useReferenceLists } from '@/composables/useReferenceLists'
import { examTimeKey, splitExamTime } from '@/lib/examTime'

// What the answer and score pages share: the exam list with its date
// filter, the level, group and student lists, and the filters of one
// exam's rows through the student map.

// `loadExams` is the page's list call (no query); its reply counts only
// when the server says it is the exam list.
export function useExamResults(loadExams) {
  const exams = shallowRef([])
  const loadingExams = ref(false)
  const { levels, groups, load: loadReferenceLists } = useReferenceLists(['levels', 'groups'])
  // Student row id → student record (level_id, group_id).
  const siswaMap = shallowRef(new Map())

  async function readExams() {
    loadingExams.value = true
    try {
      const res = await loadExams()
      exams.value = res?.mode === 'ujian_list' && Array.isArray(res.data) ? res.data : []
    } catch {
      exams.value = []
    } finally {
      loadingExams.value = false
    }
  }

  async function readStudents() {
    try {
      const res = await siswaService.getSiswaList()
      siswaMap.value = new Map((Array.isArray(res?.data) ? res.data : []).map((s) => [s.id, s]))
    } catch {
      siswaMap.value = new Map()
    }
  }

  const load = () => Promise.all([readExams(), loadReferenceLists(), readStudents()])

  // Local days of the installation's clock; rows without a start time pass.
  const dates = reactive({ from: '', to: '' })
  const filteredExams = computed(() => {
    const from = dates.from ? `${dates.from}T00:00:00` : ''
    const to = dates.to ? `${dates.to}T23:59:59` : ''
    return exams.value.filter((u) => {
      const key = examTimeKey(u.start_time)
      if (!key) return true
      return !(from && key < from) && !(to && key > to)
    })
  })

  // The level and group selects of one exam's rows (FilterBar).
  const rowSelects = computed(() => [
    { key: 'level', all: 'Semua Level', options: levels.value },
    { key: 'group', all: 'Semua Group', options: groups.value },
  ])

  return { exams, filteredExams, dates, loadingExams, rowSelects, siswaMap, load }
}

// Level, group and search over one exam's rows (`siswa_id` is the student
// row id, `nis` the exam number): with a level or group set, rows of
// students missing from the map drop out.
export function useStudentMapFilters(rows, siswaMap) {
  const filters = reactive({ level: null, group: null, search: '' })
  const filtered = computed(() => {
    const { level, group } = filters
    const q = filters.search.trim().toLowerCase()
    const map = siswaMap.value
    if (level === null && group === null && !q) return rows.value
    return rows.value.filter((r) => {
      if (level !== null || group !== null) {
        const s = map.get(r.siswa_id)
        if (!s) return false
        if (level !== null && s.level_id !== level) return false
        if (group !== null && s.group_id !== group) return false
      }
      if (q && !String(r.nama || '').toLowerCase().includes(q) && !String(r.nis || '').toLowerCase().includes(q)) return false
      return true
    })
  })
  const reset = () => Object.assign(filters, { level: null, group: null, search: '' })
  return { filters, filtered, reset }
}

// "16 Des 2026" from the exam's own clock.
export function shortDate(text) {
  const p = splitExamTime(text)
  if (!p) return '-'
  const [y, mo, d] = p.parts
  return new Date(y, mo - 1, d).toLocaleDateString('id-ID', { day: 'numeric', month: 'short', year: 'numeric' })
}
