// Signs, labels and ranking of the question audit's issues.
export const SEVERITY_SIGN = { error: '❌', warning: '⚠️', cannot_check: '🖼️', info: 'ℹ️' }
const RANK = ['error', 'cannot_check', 'warning', 'info']

const LABELS = {
  MEDIA_ONLY: 'Hanya Media',
  LATEX_PAREN_WRAP: 'LaTeX: kurung salah',
  LATEX_DOLLAR_SIGN: 'LaTeX: dollar sign',
  LATEX_UNMATCHED_INLINE: 'LaTeX: \\( tidak berpasangan',
  LATEX_UNMATCHED_BLOCK: 'LaTeX: \\[ tidak berpasangan',
  LATEX_NO_DELIMITER: 'LaTeX: tanpa delimiter',
  EMPTY_KUNCI: 'Kunci kosong',
  EMPTY_KUNCI_ESSAY: 'Kunci essay/isian kosong',
  EMPTY_OPSI: 'Opsi kosong',
  KUNCI_NOT_IN_OPSI: 'Kunci ≠ Opsi',
  PGK_SINGLE_KUNCI: 'PGK: 1 kunci',
  MENJODOHKAN_MISMATCH: 'Menjodohkan: tidak cocok',
  TYPO: 'Ejaan',
  AMBIGUOUS: 'Ambigu',
  POOR_DISTRACTOR: 'Pengecoh lemah',
  POOR_KUNCI: 'Kunci kurang',
}

export const issueLabel = (code) => LABELS[code] || code

export function worstSeverity(issues) {
  const found = new Set((issues || []).map((i) => i.severity))
  return RANK.find((s) => found.has(s)) || 'info'
}

// The chip text of the question list: the sign and the code with blanks.
export function chipText(issue) {
  return `${SEVERITY_SIGN[issue.severity] || '•'} ${String(issue.code || '').replace(/_/g, ' ')}`
}
