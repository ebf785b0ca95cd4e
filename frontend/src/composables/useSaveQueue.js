import { reactive } from 'vue'
import SHA256 from 'crypto-js/sha256'
import { KEY_SAVE_QUEUE } from '@/lib/storage'
import { cloneValue } from '@/lib/answers'

// The exam page's answers on their way to the server. One entry per
// question holds its latest value; entries are sent in the order they were
// queued, one request at a time; an entry changed while its own request
// runs is sent again. Nothing is dropped on the way: a missing reply, a
// time-out, a 5xx or a 429 is retried with back-off (1 s doubling to 15 s,
// at once when the browser comes back online). Only the server's refusal of
// a question (400, 404) drops its entry, which is then listed in `refused`.
// The entries are mirrored to sessionStorage under the exam and the login's
// token, so a reload keeps them and another login never inherits them.

const BACKOFF_MS = [1000, 2000, 4000, 8000, 15000]

export function saveQueueKey(examId, token) {
  const login = SHA256(String(token || '')).toString().slice(0, 16)
  return `${KEY_SAVE_QUEUE}:${examId}:${login}`
}

// What a failed save means: "retry", "blocked" (the account is blocked),
// "submitted" (the attempt is closed), "session" (the login ended; the
// HTTP client takes the page to the login) or "refused" (this answer).
export function classifySaveFailure(err) {
  const res = err?.response
  if (!res) return 'retry'
  const body = res.data && typeof res.data === 'object' ? res.data : {}
  if (res.status >= 500 || res.status === 429 || res.status === 408) return 'retry'
  if (res.status === 403 && body.error === 'Account is blocked') return 'blocked'
  if (body.already_submitted === true) return 'submitted'
  if (res.status === 401) return 'session'
  return 'refused'
}

export function readStoredQueue(key) {
  try {
    const list = JSON.parse(sessionStorage.getItem(key) || '[]')
    if (!Array.isArray(list)) return []
    return list
      .filter((e) => e && Number.isInteger(e.soal_id))
      .map((e) => ({ soalId: e.soal_id, value: e.jawaban ?? null }))
  } catch {
    return []
  }
}

export function useSaveQueue({ send, storageKey, onBlocked, onSubmitted }) {
  const state = reactive({
    entries: [], // { soalId, value, rev }, in sending order
    inFlight: null, // soal id of the running request
    failing: false, // the last request failed and waits for its retry
    stopped: false,
    refused: [], // { soalId, message }
  })
  let attempt = 0
  let retryTimer = null
  let idleWaiters = []
  let drainWaiters = []
  let answerWaiters = []

  function persist() {
    try {
      if (state.entries.length === 0) sessionStorage.removeItem(storageKey)
      else sessionStorage.setItem(storageKey, JSON.stringify(state.entries.map((e) => ({ soal_id: e.soalId, jawaban: e.value }))))
    } catch {
      // storage full or switched off: the queue still works in memory
    }
  }

  function find(soalId) {
    return state.entries.find((e) => e.soalId === soalId)
  }

  function put(soalId, value) {
    if (state.stopped) return
    const v = cloneValue(value)
    const e = find(soalId)
    if (e) {
      e.value = v
      e.rev += 1
    } else {
      state.entries.push({ soalId, value: v, rev: 1 })
    }
    persist()
    pump()
  }

  // Entries read back after a reload go first, before anything new.
  function restore(list) {
    for (const { soalId, value } of list) {
      if (!find(soalId)) state.entries.push({ soalId, value: cloneValue(value), rev: 1 })
    }
    persist()
    pump()
  }

  function isPending(soalId) {
    return !!find(soalId)
  }

  function settle() {
    const empty = state.entries.length === 0 && state.inFlight === null
    if (empty || state.stopped || (state.failing && state.inFlight === null)) {
      const ws = idleWaiters
      idleWaiters = []
      ws.forEach((w) => w(empty))
    }
    if (empty || state.stopped) {
      const ws = drainWaiters
      drainWaiters = []
      ws.forEach((w) => w(empty))
    }
  }

  function answered(soalId, ok) {
    const keep = []
    for (const w of answerWaiters) {
      if (w.soalId !== soalId) keep.push(w)
      else if (!ok || !find(soalId)) w.resolve(ok)
      else keep.push(w)
    }
    answerWaiters = keep
  }

  function scheduleRetry() {
    const ms = BACKOFF_MS[Math.min(attempt, BACKOFF_MS.length - 1)]
    attempt += 1
    retryTimer = setTimeout(() => {
      retryTimer = null
      pump()
    }, ms)
  }

  async function pump() {
    if (state.stopped || state.inFlight !== null || retryTimer !== null || state.entries.length === 0) {
      settle()
      return
    }
    const entry = state.entries[0]
    const soalId = entry.soalId
    const rev = entry.rev
    state.inFlight = soalId
    try {
      await send(soalId, cloneValue(entry.value))
      state.inFlight = null
      attempt = 0
      state.failing = false
      const now = find(soalId)
      if (now && now.rev === rev) state.entries.splice(state.entries.indexOf(now), 1)
      persist()
      answered(soalId, true)
    } catch (err) {
      state.inFlight = null
      const kind = classifySaveFailure(err)
      if (kind === 'retry') {
        state.failing = true
        scheduleRetry()
        // nothing behind this entry is stored before it
        answerWaiters.forEach((w) => w.resolve(false))
        answerWaiters = []
      } else if (kind === 'refused') {
        const now = find(soalId)
        if (now) state.entries.splice(state.entries.indexOf(now), 1)
        const message = err.response?.data?.error || `HTTP ${err.response?.status}`
        state.refused.push({ soalId, message })
        persist()
        answered(soalId, false)
      } else {
        stop()
        if (kind === 'blocked') onBlocked?.()
        else if (kind === 'submitted') onSubmitted?.()
      }
    }
    pump()
  }

  function retryNow() {
    if (retryTimer === null) return
    clearTimeout(retryTimer)
    retryTimer = null
    pump()
  }

  function stop() {
    state.stopped = true
    if (retryTimer !== null) clearTimeout(retryTimer)
    retryTimer = null
    answerWaiters.forEach((w) => w.resolve(false))
    answerWaiters = []
    settle()
  }

  // Resolves true once the queue is empty; false as soon as a request fails
  // or the queue stops while answers remain.
  function whenIdle() {
    return new Promise((resolve) => {
      idleWaiters.push(resolve)
      settle()
    })
  }

  // Resolves true once the queue is empty, however many retries that takes;
  // false when it stops first.
  function drain() {
    return new Promise((resolve) => {
      drainWaiters.push(resolve)
      settle()
    })
  }

  // Resolves true when the question's queued value is stored, false when a
  // request for it fails.
  function whenAnswered(soalId) {
    if (!find(soalId)) return Promise.resolve(true)
    return new Promise((resolve) => answerWaiters.push({ soalId, resolve }))
  }

  function forget() {
    try {
      sessionStorage.removeItem(storageKey)
    } catch {
      /* nothing to remove */
    }
  }

  return { state, put, restore, isPending, retryNow, stop, whenIdle, drain, whenAnswered, forget }
}
