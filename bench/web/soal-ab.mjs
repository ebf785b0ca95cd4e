// The question editor's start on two servers in turn; see soal-ab.sh.
import { launchBrowser, newPage, loginStaffInPage, staffToken, BASE_URL, ADMIN } from '../../tests/e2e/lib/env.mjs'
import { seedMatching, waitEditorReady } from './soal-seed.mjs'

const ROUNDS = Number(process.env.AB_ROUNDS || 10)
const SERVERS = { A: BASE_URL, B: process.env.AB_BASE_URL_B }

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x) => `${Math.round(x)} ms`

async function once(browser, base, soalId) {
  const page = await newPage(browser, { baseURL: base })
  await loginStaffInPage(page, ADMIN)
  const t0 = performance.now()
  await page.goto(`/admin/soal/${soalId}/edit`)
  await waitEditorReady(page)
  const t = performance.now() - t0
  await page.context().close()
  return t
}

const browser = await launchBrowser()
try {
  const soalId = await seedMatching(browser, await staffToken())
  // One start on each first: the servers compress their files on the first
  // request for them.
  for (const base of Object.values(SERVERS)) await once(browser, base, soalId)
  const times = { A: [], B: [] }
  for (let r = 0; r < ROUNDS; r++) {
    const order = r % 2 ? ['B', 'A'] : ['A', 'B']
    for (const k of order) times[k].push(await once(browser, SERVERS[k], soalId))
    console.log(`round ${r + 1}: A ${ms(times.A[r])}, B ${ms(times.B[r])}`)
  }
  const diff = times.A.map((a, i) => times.B[i] - a)
  console.log(`A: median ${ms(median(times.A))} (runs ${times.A.map(ms).join(', ')})`)
  console.log(`B: median ${ms(median(times.B))} (runs ${times.B.map(ms).join(', ')})`)
  console.log(`B − A per round: median ${ms(median(diff))} (${diff.filter((d) => d < 0).length} of ${ROUNDS} rounds faster on B)`)
} finally {
  await browser.close()
}
