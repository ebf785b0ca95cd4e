import CryptoJS from 'crypto-js/core'
import 'crypto-js/aes' // adds AES, CBC, PKCS#7 and Base64 to CryptoJS
import QRCode from 'qrcode'

// The start-up configuration of the Vostrel lockdown client. The AES routine
// is a script one, since pages served over plain HTTP get no Web Crypto.

export const KEY_LENGTH = 32 // AES-256
export const IV_LENGTH = 16

// Field errors of the form; an empty object when it may be generated.
export function validateKioskForm(form) {
  const errors = {}
  const url = String(form.url ?? '').trim()
  if (!url) errors.url = 'URL tidak boleh kosong'
  else if (!url.startsWith('http://') && !url.startsWith('https://')) errors.url = 'URL harus diawali http:// atau https://'
  if (!String(form.exitPassword ?? '').trim()) errors.exitPassword = 'Password exit tidak boleh kosong'
  return errors
}

// The compact JSON the client reads; its keys stay in this order.
export function kioskDocument(form) {
  return JSON.stringify({
    url: String(form.url ?? '').trim(),
    exitPassword: String(form.exitPassword ?? '').trim(),
    disableBluetooth: Boolean(form.disableBluetooth),
    disableEarphone: Boolean(form.disableEarphone),
    clearCacheOnExit: Boolean(form.clearCacheOnExit),
    disablePhysicalButtons: Boolean(form.disablePhysicalButtons),
    version: 1,
  })
}

// AES-256-CBC with PKCS#7 over the UTF-8 text, with the installation's fixed
// key and IV (no salt, no derivation): Base64 of the ciphertext alone.
export function encryptKioskDocument(text, { key, iv }) {
  const { AES, enc, mode, pad } = CryptoJS
  const encrypted = AES.encrypt(enc.Utf8.parse(text), enc.Utf8.parse(key.slice(0, KEY_LENGTH)), {
    iv: enc.Utf8.parse(iv.slice(0, IV_LENGTH)),
    mode: mode.CBC,
    padding: pad.Pkcs7,
  })
  return encrypted.ciphertext.toString(enc.Base64)
}

// PNG data address of the QR code of a text.
export function kioskQrImage(text) {
  return QRCode.toDataURL(text, {
    errorCorrectionLevel: 'H',
    width: 400,
    margin: 2,
    color: { dark: '#1e293b', light: '#ffffff' },
  })
}

export function dataUrlToBlob(dataUrl) {
  const [head, data] = dataUrl.split(',', 2)
  const type = /^data:([^;,]+)/.exec(head)?.[1] || 'application/octet-stream'
  const bytes = atob(data)
  const out = new Uint8Array(bytes.length)
  for (let i = 0; i < bytes.length; i++) out[i] = bytes.charCodeAt(i)
  return new Blob([out], { type })
}
