import { reactive, computed } from 'vue'
import { ArrowUp, ArrowDown, ArrowUpDown } from 'lucide-vue-next'

// Student field of each id filter; a filter is unset when null or ''.
const FIELDS = { level: 'level_id', group: 'group_id', program: 'program_id', ruang: 'ruang_id', status: 'status' }

// Filtering and sorting of a student list the page holds: `filters` is a
// reactive object with `search` (found, ignoring case, in the exam number or
// the name) and any of the id filters above; clicking a column sorts by it
// ascending, again reverses, texts compared in lower case.
export function useStudentFilters(students, filters) {
  const sort = reactive({ key: '', desc: false })

  // Lower-case search texts, made once per load rather than per keystroke.
  const searchIndex = computed(() =>
    students.value.map((s) => `${s.siswa_id || ''}\u0000${s.nama || ''}`.toLowerCase()))

  const filtered = computed(() => {
    const q = filters.search.trim().toLowerCase()
    const index = searchIndex.value
    const set = Object.keys(FIELDS)
      .filter((k) => k in filters && filters[k] !== null && filters[k] !== '')
      .map((k) => [FIELDS[k], filters[k]])
    const out = []
    students.value.forEach((s, i) => {
      if (q && !index[i].includes(q)) return
      for (const [field, value] of set) if (s[field] !== value) return
      out.push(s)
    })
    if (sort.key) {
      const key = sort.key
      const dir = sort.desc ? -1 : 1
      const text = (s) => String(s[key] ?? '').toLowerCase()
      out.sort((a, b) => {
        const x = text(a)
        const y = text(b)
        return x < y ? -dir : x > y ? dir : 0
      })
    }
    return out
  })

  function sortBy(key) {
    if (sort.key === key) sort.desc = !sort.desc
    else Object.assign(sort, { key, desc: false })
  }

  function sortIcon(key) {
    if (sort.key !== key) return ArrowUpDown
    return sort.desc ? ArrowDown : ArrowUp
  }

  return { sort, filtered, sortBy, sortIcon }
}
