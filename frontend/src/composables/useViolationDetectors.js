// Browser behaviour that the exam rules count as violations. `report(type,
// detail)` is called for each; `warnNow()` shows the warning at once (three
// fingers on the screen); `onVisible()` runs when the page is shown again;
// `confirmLeave()` says whether leaving the page asks for confirmation.

const TEXT_FIELDS = new Set(['INPUT', 'TEXTAREA'])
const inTextField = () => TEXT_FIELDS.has(document.activeElement?.tagName)

const MUTE_MS = 3000
const LONG_PRESS_MS = 900
const LONG_PRESS_SLOP = 8
const THREE_FINGER_MS = 600
const EDGE_PX = 50
const SWIPE_PX = 30
const FLOATING_MS = 1500
const RESIZE_SETTLE_MS = 400

export function installViolationDetectors({ report, warnNow, onVisible, confirmLeave }) {
  const refWidth = window.innerWidth
  const refHeight = window.innerHeight
  let mutedUntil = 0
  let longPressTimer = null
  let threeFingerTimer = null
  let floatingTimer = null
  let resizeTimer = null
  let multiFinger = false
  let start = null // { x, y } of a one-finger touch

  const muted = () => performance.now() < mutedUntil
  const visible = () => document.visibilityState === 'visible'

  function cancelTouchTimers() {
    clearTimeout(longPressTimer)
    clearTimeout(threeFingerTimer)
    longPressTimer = null
    threeFingerTimer = null
  }

  const handlers = {
    visibilitychange() {
      if (document.hidden) {
        if (!muted()) report('tab_switch', 'Peserta berpindah tab/aplikasi')
      } else {
        onVisible?.()
      }
    },
    copy() {
      if (inTextField()) return
      const text = String(window.getSelection?.() || '')
      if (!text) return
      const shown = text.length > 80 ? `${text.slice(0, 80)}...` : text
      report('copy', `Peserta mencopy teks soal: "${shown}"`)
    },
    contextmenu(e) {
      e.preventDefault()
      report('context_menu', 'Peserta membuka context menu (klik kanan)')
    },
    touchstart(e) {
      const n = e.touches.length
      // any new touch ends a pending three-finger report
      clearTimeout(threeFingerTimer)
      threeFingerTimer = null
      if (n >= 3) {
        cancelTouchTimers()
        multiFinger = true
        warnNow()
        threeFingerTimer = setTimeout(() => {
          threeFingerTimer = null
          report('screenshot_attempt', 'Peserta terdeteksi menggunakan gesture 3 jari (indikasi gesture screenshot)')
        }, THREE_FINGER_MS)
      } else if (n === 2) {
        cancelTouchTimers()
        multiFinger = true
      } else if (n === 1 && !multiFinger) {
        const t = e.touches[0]
        start = { x: t.clientX, y: t.clientY }
        clearTimeout(longPressTimer)
        longPressTimer = setTimeout(() => {
          longPressTimer = null
          window.getSelection?.()?.removeAllRanges()
          report('long_press', 'Peserta melakukan long-press (mobile)')
        }, LONG_PRESS_MS)
      }
    },
    touchmove(e) {
      if (longPressTimer === null || !start || e.touches.length !== 1) return
      const t = e.touches[0]
      if (Math.abs(t.clientX - start.x) > LONG_PRESS_SLOP || Math.abs(t.clientY - start.y) > LONG_PRESS_SLOP) {
        clearTimeout(longPressTimer)
        longPressTimer = null
      }
    },
    touchend(e) {
      cancelTouchTimers()
      if (e.touches.length === 0) multiFinger = false
    },
    touchcancel(e) {
      cancelTouchTimers()
      if (multiFinger) {
        multiFinger = false
        return
      }
      const t = e.changedTouches?.[0]
      if (!start || !t) return
      const dy = t.clientY - start.y
      if (start.y < EDGE_PX && dy > SWIPE_PX) {
        report('notification_swipe', 'Peserta terdeteksi menarik panel notifikasi')
      } else if (start.y > window.innerHeight - EDGE_PX && dy < -SWIPE_PX) {
        report('navigation_swipe', 'Peserta terdeteksi menarik panel navigasi bawah')
      }
    },
    keydown(e) {
      const key = String(e.key || '').toLowerCase()
      if (key === 'f12') {
        e.preventDefault()
        report('developer_tools', 'Peserta mencoba membuka Developer Tools (F12)')
      } else if (e.ctrlKey && ((e.shiftKey && ['i', 'j', 'c'].includes(key)) || key === 'u')) {
        e.preventDefault()
        report('developer_tools', 'Peserta mencoba membuka Source Code / Inspect Element')
      } else if (e.ctrlKey && key === 'p') {
        e.preventDefault()
        report('print_attempt', 'Peserta mencoba mencetak soal (Ctrl+P)')
      }
    },
    beforeprint() {
      report('print_attempt', 'Peserta mencoba mencetak halaman (Print Dialog)')
    },
    beforeunload(e) {
      mutedUntil = performance.now() + MUTE_MS
      if (confirmLeave && !confirmLeave()) return
      e.preventDefault()
      e.returnValue = ''
    },
    resize() {
      clearTimeout(resizeTimer)
      resizeTimer = setTimeout(() => {
        resizeTimer = null
        if (inTextField()) return
        if ((window.visualViewport?.scale ?? 1) > 1.05) return
        const w = window.innerWidth / refWidth
        const h = window.innerHeight / refHeight
        // A narrower window is left alone (a rotated phone, a resized
        // browser); a much lower one of about the same width is a split.
        if (w < 0.75 || h >= 0.7) return
        report('split_screen',
          `Terdeteksi split screen: viewport ${window.innerHeight}px dari referensi ${refHeight}px (${Math.round(h * 100)}%)`)
      }, RESIZE_SETTLE_MS)
    },
    blur() {
      if (!visible() || muted()) return
      clearTimeout(floatingTimer)
      floatingTimer = setTimeout(() => {
        floatingTimer = null
        if (!document.hasFocus() && visible()) {
          report('floating_window', 'Terdeteksi ada aplikasi/floating window menutupi halaman ujian')
        }
      }, FLOATING_MS)
    },
    focus() {
      clearTimeout(floatingTimer)
      floatingTimer = null
    },
  }

  const onDocument = ['visibilitychange', 'copy', 'contextmenu', 'keydown']
  const onWindow = ['touchstart', 'touchmove', 'touchend', 'touchcancel', 'beforeprint', 'beforeunload', 'resize', 'blur', 'focus']
  // touch listeners never cancel the touch, so scrolling stays smooth
  const opts = (t) => (t.startsWith('touch') ? { passive: true } : false)
  onDocument.forEach((t) => document.addEventListener(t, handlers[t], opts(t)))
  onWindow.forEach((t) => window.addEventListener(t, handlers[t], opts(t)))

  return function uninstall() {
    onDocument.forEach((t) => document.removeEventListener(t, handlers[t], opts(t)))
    onWindow.forEach((t) => window.removeEventListener(t, handlers[t], opts(t)))
    cancelTouchTimers()
    clearTimeout(floatingTimer)
    clearTimeout(resizeTimer)
  }
}
