import { ref } from 'vue'

// Seconds left until a deadline on the monotonic clock: a throttled
// background tab or a changed wall clock cannot stretch the exam time.
export function useCountdown(onZero) {
  const remaining = ref(0)
  let deadline = 0
  let timer = null

  const left = () => Math.max(0, Math.ceil((deadline - performance.now()) / 1000))

  function schedule() {
    // wake just after the next whole second before the deadline
    const ms = (deadline - performance.now()) % 1000
    timer = setTimeout(tick, (ms > 0 ? ms : 1000) + 5)
  }

  function tick() {
    timer = null
    remaining.value = left()
    if (remaining.value > 0) schedule()
    else onZero()
  }

  function start(seconds) {
    stop()
    deadline = performance.now() + Math.max(0, seconds) * 1000
    remaining.value = left()
    if (remaining.value > 0) schedule()
    else onZero()
  }

  function stop() {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  return { remaining, start, stop }
}

// h:mm:ss from one hour up, else m:ss.
export function formatCountdown(seconds) {
  const s = Math.max(0, Math.floor(seconds))
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  const ss = String(s % 60).padStart(2, '0')
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`
}

export function countdownColor(seconds) {
  if (seconds <= 300) return 'red'
  if (seconds <= 600) return 'yellow'
  return 'blue'
}
