// A stand-in for the lockdown client on a student's device: it speaks the
// client's side of the device API (heartbeats with its device id, command
// polls) with the student's session token and keeps every command it got.
import { apiCall } from './env.mjs'

export class Device {
  constructor(sessionToken, deviceId) {
    this.token = sessionToken
    this.id = deviceId
    this.commands = []
  }

  async heartbeat({ kioskActive = true, battery = 80 } = {}) {
    const r = await apiCall('POST', '/api/vostrel/heartbeat', {
      token: this.token, body: { device_id: this.id, kiosk_active: kioskActive, battery },
    })
    if (r.status !== 200) throw new Error(`heartbeat: ${r.status} ${r.text}`)
    return r.json
  }

  // One poll; a command received is kept and returned, else null.
  async poll() {
    const r = await apiCall('GET', `/api/vostrel/command?device_id=${encodeURIComponent(this.id)}`, { token: this.token })
    if (r.status !== 200) throw new Error(`poll: ${r.status} ${r.text}`)
    if (!r.json?.command) return null
    this.commands.push(r.json)
    return r.json
  }
}
