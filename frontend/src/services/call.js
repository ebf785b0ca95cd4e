import api from './api'
import { fileNameOf } from '@/lib/contentDisposition'

// Failure conventions shared by the service modules.

// "pass": the client's failure leaves unchanged; with log, a console line first.
export async function pass(request, logLabel) {
  try {
    const res = await request(api)
    return res.data
  } catch (err) {
    if (logLabel) console.error(logLabel, err)
    throw err
  }
}

async function replyBody(err) {
  let body = err?.response?.data
  // Binary requests receive their error bodies as blobs.
  if (typeof Blob !== 'undefined' && body instanceof Blob) {
    try {
      body = JSON.parse(await body.text())
    } catch {
      body = null
    }
  }
  return body && typeof body === 'object' ? body : null
}

// "body": throws the reply body, else {error: fallback}.
export async function body(request, fallback, logLabel) {
  try {
    const res = await request(api)
    return res.data
  } catch (err) {
    if (logLabel) console.error(logLabel, err)
    throw (await replyBody(err)) || { error: fallback }
  }
}

// File name from a Content-Disposition header, else the fall-back.
export function nameFromHeader(headers, fallback) {
  return fileNameOf(headers?.['content-disposition'], fallback)
}

// Offers a received file to the browser as a download.
export function saveBlob(data, filename) {
  const blob = data instanceof Blob ? data : new Blob([data])
  const url = URL.createObjectURL(blob)
  const a = document.createElement('a')
  a.href = url
  a.download = filename
  document.body.appendChild(a)
  a.click()
  a.remove()
  URL.revokeObjectURL(url)
}

// Binary request saved as a download; returns {success: true}.
export async function download(request, fallbackName, failText, { fromHeader = true, logLabel } = {}) {
  try {
    const res = await request(api)
    saveBlob(res.data, fromHeader ? nameFromHeader(res.headers, fallbackName) : fallbackName)
    return { success: true }
  } catch (err) {
    if (logLabel) console.error(logLabel, err)
    throw (await replyBody(err)) || { error: failText }
  }
}

// "none": no handling of its own; the reply body or the client's failure.
export async function none(request) {
  const res = await request(api)
  return res.data
}
