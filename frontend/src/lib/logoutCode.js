// Logout codes: upper-case letters and digits, at most 8 characters.
export const cleanLogoutCode = (text) => String(text ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 8)

// Characters of generated codes: no 0/O/1/I/L, which read alike.
export const CODE_ALPHABET = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789'

// A code drawn uniformly from the alphabet. Bytes at or above the largest
// multiple of the alphabet's length are drawn again, so that no character
// is more likely than another.
export function generateLogoutCode(length = 6, random = (bytes) => crypto.getRandomValues(bytes)) {
  const n = CODE_ALPHABET.length
  const limit = 256 - (256 % n)
  let out = ''
  while (out.length < length) {
    const bytes = random(new Uint8Array(length * 2))
    for (const b of bytes) {
      if (b < limit && out.length < length) out += CODE_ALPHABET[b % n]
    }
  }
  return out
}
