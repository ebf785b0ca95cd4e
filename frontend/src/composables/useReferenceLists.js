import { shallowRef } from 'vue'
import adminService from '@/services/adminService'

const READERS = {
  levels: adminService.getLevels,
  groups: adminService.getGroups,
  programs: adminService.getPrograms,
}

// The level, group and programme lists of a page's filters (or only the
// ones named); a failed read leaves its list empty (the filters then offer
// only "Semua ...").
export function useReferenceLists(keys = Object.keys(READERS)) {
  const lists = { levels: shallowRef([]), groups: shallowRef([]), programs: shallowRef([]) }

  async function read(key) {
    try {
      const res = await READERS[key]()
      lists[key].value = Array.isArray(res?.data) ? res.data : []
    } catch {
      lists[key].value = []
    }
  }

  const load = () => Promise.all(keys.map(read))
  return { ...lists, load }
}
