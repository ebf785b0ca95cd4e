// The AI service stand-in (tests/support/ai_standin) as a process of a
// test, and the server pointed at it while the test runs.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { restartServer } from '../server.mjs'

export async function startStandin() {
  const child = spawn(process.env.E2E_AI_STANDIN, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = createInterface({ input: child.stdout })
  const base = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`AI stand-in exited (${code})`)))
    lines.on('line', (l) => {
      const m = /listening on (http:\/\/\S+)/.exec(l)
      if (m) resolve(m[1])
    })
  })
  const control = async (path, body) => {
    const r = await fetch(base + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body ?? {}) })
    assert.equal(r.status, 200, await r.text())
  }
  // The chat requests it received, their bodies decoded, in arrival order.
  const chats = async () => {
    const r = await fetch(`${base}/standin/requests`)
    const { requests } = await r.json()
    return requests.filter((q) => q.path.endsWith('/chat/completions')).map((q) => JSON.parse(q.body))
  }
  return { base, control, chats, stop: () => child.kill('SIGTERM') }
}

// The stand-in and the server using it with a key; `stop` restores both.
export async function serverWithStandin(env = {}) {
  const standin = await startStandin()
  await restartServer({ env: { OPENROUTER_BASE_URL: standin.base, OPENROUTER_API_KEY: 'e2e-ai-key', ...env } })
  return {
    ...standin,
    stop: async () => {
      standin.stop()
      await restartServer({ env: { OPENROUTER_BASE_URL: null, OPENROUTER_API_KEY: null } })
    },
  }
}

// The user prompt of a chat request.
export const userPrompt = (chat) => chat.messages.find((m) => m.role === 'user')?.content || ''
