import dayjs from 'dayjs'
import relativeTime from 'dayjs/plugin/relativeTime'
import 'dayjs/locale/id'

dayjs.extend(relativeTime)

// "5 menit yang lalu": the Indonesian relative time of a moment, "-" when
// there is none. `now` is the moment it is measured from.
export function fromNowId(value, now = Date.now()) {
  if (!value) return '-'
  const d = dayjs(value)
  if (!d.isValid()) return '-'
  return d.locale('id').from(dayjs(now))
}
