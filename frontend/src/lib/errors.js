// The "error" text of a failed call, whichever way its service failed: the
// client's failure (reply on `response.data`) or the thrown reply body.
export function errorText(err, fallback) {
  const fromReply = err?.response?.data?.error
  if (typeof fromReply === 'string' && fromReply) return fromReply
  if (!err?.response && typeof err?.error === 'string' && err.error) return err.error
  return fallback
}

// HTTP status of a client failure, 0 when there was no reply.
export function replyStatus(err) {
  return err?.response?.status || 0
}
