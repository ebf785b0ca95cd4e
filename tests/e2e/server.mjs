// The server under test, started, stopped and restarted on its own port and
// database. run.sh starts it through this file:
//   node server.mjs start DIR NAME=VALUE...   (DIR holds the executable)
//   node server.mjs stop DIR
// and tests restart it with `restartServer()` (E2E_SERVER_DIR names DIR).
// DIR/server.json keeps the variables given at the first start, so every
// restart sees the same port, database and signing key.
import { spawn } from 'node:child_process'
import { openSync, closeSync, readFileSync, writeFileSync, statSync, existsSync } from 'node:fs'
import { join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { fileURLToPath } from 'node:url'

const READY_LINE = 'Server siap'
const START_TIMEOUT_MS = 120000
const STOP_TIMEOUT_MS = 20000

function serverDir(dir) {
  const d = dir || process.env.E2E_SERVER_DIR
  if (!d) throw new Error('E2E_SERVER_DIR is not set; run the tests through tests/e2e/run.sh')
  return d
}

const configPath = (dir) => join(dir, 'server.json')
const pidPath = (dir) => join(dir, 'server.pid')

function readConfig(dir) {
  return JSON.parse(readFileSync(configPath(dir), 'utf8'))
}

// A process that has exited but was not yet reaped (a zombie) is gone too.
function alive(pid) {
  try {
    process.kill(pid, 0)
  } catch {
    return false
  }
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z'
  } catch {
    return true
  }
}

function runningPid(dir) {
  if (!existsSync(pidPath(dir))) return 0
  const pid = Number.parseInt(readFileSync(pidPath(dir), 'utf8'), 10)
  return pid > 0 && alive(pid) ? pid : 0
}

const sizeOf = (file) => (existsSync(file) ? statSync(file).size : 0)

// Starts the server; `env` entries override the stored variables, and an
// entry whose value is null leaves that variable out (for example a key the
// test wants the server to run without).
export async function startServer({ dir, env = {} } = {}) {
  dir = serverDir(dir)
  if (runningPid(dir)) throw new Error('the server is already running')
  const cfg = readConfig(dir)
  const childEnv = { ...process.env, ...cfg.env }
  for (const [k, v] of Object.entries(env)) {
    if (v === null) delete childEnv[k]
    else childEnv[k] = String(v)
  }
  const outFile = join(dir, 'server.out')
  const errFile = join(dir, 'server.err')
  const from = sizeOf(outFile)
  const out = openSync(outFile, 'a')
  const err = openSync(errFile, 'a')
  const child = spawn('./kelvara', [], { cwd: dir, env: childEnv, stdio: ['ignore', out, err], detached: true })
  closeSync(out)
  closeSync(err)
  child.unref()
  writeFileSync(pidPath(dir), String(child.pid))

  const deadline = Date.now() + START_TIMEOUT_MS
  while (Date.now() < deadline) {
    const text = readFileSync(outFile).subarray(from).toString('utf8')
    if (text.includes(READY_LINE)) return child.pid
    if (!alive(child.pid)) break
    await sleep(100)
  }
  const tail = readFileSync(errFile, 'utf8').split('\n').slice(-20).join('\n')
  throw new Error(`the server did not start:\n${tail}`)
}

// Stops the server and waits until its port is free again.
export async function stopServer({ dir } = {}) {
  dir = serverDir(dir)
  const pid = runningPid(dir)
  if (!pid) return
  process.kill(pid, 'SIGTERM')
  const deadline = Date.now() + STOP_TIMEOUT_MS
  while (alive(pid) && Date.now() < deadline) await sleep(50)
  if (alive(pid)) process.kill(pid, 'SIGKILL')
  while (alive(pid)) await sleep(50)
  const { port } = readConfig(dir)
  const portDeadline = Date.now() + STOP_TIMEOUT_MS
  while ((await portOpen(port)) && Date.now() < portDeadline) await sleep(50)
}

export async function restartServer(options = {}) {
  await stopServer(options)
  return startServer(options)
}

async function portOpen(port) {
  const { connect } = await import('node:net')
  return new Promise((resolve) => {
    const s = connect({ host: '127.0.0.1', port })
    s.once('connect', () => { s.destroy(); resolve(true) })
    s.once('error', () => resolve(false))
  })
}

// Command line of run.sh.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [command, dir, ...assignments] = process.argv.slice(2)
  try {
    if (command === 'start') {
      const env = {}
      for (const a of assignments) {
        const i = a.indexOf('=')
        if (i <= 0) throw new Error(`not NAME=VALUE: ${a}`)
        env[a.slice(0, i)] = a.slice(i + 1)
      }
      const port = Number.parseInt(env.APP_PORT, 10)
      writeFileSync(configPath(dir), JSON.stringify({ port, env }), { mode: 0o600 })
      await startServer({ dir })
    } else if (command === 'stop') {
      if (existsSync(configPath(dir))) await stopServer({ dir })
    } else {
      throw new Error('usage: node server.mjs start DIR NAME=VALUE... | stop DIR')
    }
  } catch (err) {
    console.error(`e2e: ${err.message}`)
    process.exit(1)
  }
}
