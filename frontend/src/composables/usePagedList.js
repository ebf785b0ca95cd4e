import { ref, computed, watch } from 'vue'

// Paging over a list the page already holds. The page number stays within
// the list when it shrinks; a change of page size returns to page 1.
export function usePagedList(rows, { perPage = 10 } = {}) {
  const page = ref(1)
  const size = ref(perPage)

  const totalPages = computed(() => Math.max(1, Math.ceil(rows.value.length / size.value)))
  const pageRows = computed(() => {
    const start = (page.value - 1) * size.value
    return rows.value.slice(start, start + size.value)
  })

  watch(totalPages, (n) => {
    if (page.value > n) page.value = n
  })
  watch(size, () => {
    page.value = 1
  })

  return { page, perPage: size, totalPages, pageRows }
}
