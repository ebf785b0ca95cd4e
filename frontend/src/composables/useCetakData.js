import { ref, onMounted } from 'vue'
import lembagaService from '@/services/lembagaService'
import adminService from '@/services/adminService'
import siswaService from '@/services/siswaService'

export const SEMUA = 'all'

const listOf = (reply) => (Array.isArray(reply?.data) ? reply.data : [])
const same = (a, b) => a != null && String(a) === String(b)

// What the print pages read on opening: the institution profile, levels and
// groups, and (for the attendance list) the rooms. A failed read leaves its
// list empty; the services have logged it.
export function useCetakData({ withRooms = false } = {}) {
  const lembaga = ref({})
  const levels = ref([])
  const groups = ref([])
  const ruangs = ref([])

  onMounted(async () => {
    const reads = [lembagaService.get(), adminService.getLevels(), adminService.getGroups()]
    if (withRooms) reads.push(adminService.getRuangs())
    const [l, lv, gr, ru] = await Promise.allSettled(reads)
    if (l.status === 'fulfilled' && l.value) lembaga.value = l.value
    if (lv.status === 'fulfilled') levels.value = listOf(lv.value)
    if (gr.status === 'fulfilled') groups.value = listOf(gr.value)
    if (ru?.status === 'fulfilled') ruangs.value = listOf(ru.value)
  })

  const groupsOfLevel = (levelId) => groups.value.filter((g) => same(g.level_id, levelId))
  const nameOf = (list, id) => list.value.find((x) => same(x.id, id))?.nama || ''

  return { lembaga, levels, groups, ruangs, groupsOfLevel, groupName: (id) => nameOf(groups, id), ruangName: (id) => nameOf(ruangs, id) }
}

// Every student, then those of a level and a group (or of every group of the
// level), in the server's order.
export async function siswaOfGroup(levelId, groupId) {
  const all = listOf(await siswaService.getSiswaList())
  return all.filter((s) => same(s.level_id, levelId) && (groupId === SEMUA || same(s.group_id, groupId)))
}

// Every student of a room, or every student at all.
export async function siswaOfRuang(ruangId) {
  const all = listOf(await siswaService.getSiswaList())
  return ruangId === SEMUA ? all : all.filter((s) => same(s.ruang_id, ruangId))
}
