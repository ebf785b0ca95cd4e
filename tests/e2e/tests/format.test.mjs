// Time display of the pages, read straight from its module in a process whose
// zone is the school's, as a browser in the school would be.
import { test } from 'node:test'
import assert from 'node:assert/strict'

process.env.TZ = 'Asia/Jakarta'
const { wallClock, formatDateTime, formatLongDateTime, formatShortDate, formatWorkDuration } =
  await import('../../../frontend/src/lib/format.js')

test('server times show the installation clock whatever offset they carry', () => {
  // A zone-less column comes with its stored digits and "Z"; a zoned one or
  // the server clock with the installation's offset.
  for (const [text, shown] of [
    ['2026-03-01T07:30:00Z', '07:30'],
    ['2026-03-01T07:30:00.25Z', '07:30'],
    ['2026-03-01T07:30:00+07:00', '07:30'],
    ['2026-03-01T23:59:00Z', '23:59'],
    ['2026-03-01 07:30:00', '07:30'],
  ]) {
    assert.match(formatDateTime(text), new RegExp(` ${shown}$`), text)
    assert.equal(formatLongDateTime(text).slice(-5), shown, text)
  }
  // Late evening stays on its own day.
  assert.equal(formatShortDate('2026-03-01T23:59:00Z'), '1/3/2026')
  assert.equal(formatWorkDuration('2026-03-01T07:30:00Z', '2026-03-01T09:05:00Z'), '1 jam 35 menit')
})

test('missing and unreadable times', () => {
  assert.equal(wallClock(''), null)
  assert.equal(wallClock(null), null)
  assert.equal(wallClock('kemarin'), null)
  assert.equal(formatDateTime(null), '-')
  assert.equal(formatDateTime('kemarin'), 'kemarin')
  assert.equal(formatShortDate(undefined), '-')
})
