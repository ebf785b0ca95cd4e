import { ref, computed } from 'vue'

// A set of row ids that outlives paging and filtering: pages add or remove
// their own rows, nothing else drops an id until it is cleared or pruned.
export function useSelection() {
  const ids = ref(new Set())

  const count = computed(() => ids.value.size)
  const list = () => [...ids.value]
  const has = (id) => ids.value.has(id)

  function toggle(id) {
    if (ids.value.has(id)) ids.value.delete(id)
    else ids.value.add(id)
  }

  // Whether every id of a page is selected (false for an empty page).
  function allOf(pageIds) {
    return pageIds.length > 0 && pageIds.every((id) => ids.value.has(id))
  }

  function someOf(pageIds) {
    return pageIds.some((id) => ids.value.has(id))
  }

  // The header checkbox: select the page, or unselect it when all of it is.
  function togglePage(pageIds) {
    if (allOf(pageIds)) for (const id of pageIds) ids.value.delete(id)
    else for (const id of pageIds) ids.value.add(id)
  }

  function clear() {
    ids.value.clear()
  }

  // Drops ids that no longer name a row (after a reload).
  function prune(existingIds) {
    const keep = new Set(existingIds)
    for (const id of [...ids.value]) if (!keep.has(id)) ids.value.delete(id)
  }

  return { ids, count, list, has, toggle, allOf, someOf, togglePage, clear, prune }
}
