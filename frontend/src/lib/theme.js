// Colour palettes of the student pages, one per appearance theme.
const PALETTES = {
  blue: { 50: '#eff6ff', 100: '#dbeafe', 600: '#2563eb', 700: '#1d4ed8', 800: '#1e40af' },
  emerald: { 50: '#ecfdf5', 100: '#d1fae5', 600: '#059669', 700: '#047857', 800: '#065f46' },
  violet: { 50: '#f5f3ff', 100: '#ede9fe', 600: '#7c3aed', 700: '#6d28d9', 800: '#5b21b6' },
  rose: { 50: '#fff1f2', 100: '#ffe4e6', 600: '#e11d48', 700: '#be123c', 800: '#9f1239' },
  amber: { 50: '#fffbeb', 100: '#fef3c7', 600: '#d97706', 700: '#b45309', 800: '#92400e' },
  cyan: { 50: '#ecfeff', 100: '#cffafe', 600: '#0891b2', 700: '#0e7490', 800: '#155e75' },
  slate: { 50: '#f8fafc', 100: '#f1f5f9', 600: '#475569', 700: '#334155', 800: '#1e293b' },
}

export const THEME_NAMES = Object.keys(PALETTES)

export function themeName(name) {
  return Object.hasOwn(PALETTES, name) ? name : 'blue'
}

// CSS custom properties for an element that carries the theme.
export function themeStyle(name) {
  const p = PALETTES[themeName(name)]
  return {
    '--theme-header': p[600],
    '--theme-bg': p[50],
    '--theme-active-bg': p[100],
    '--theme-active-text': p[800],
    '--theme-text': p[600],
    '--theme-ring': p[600],
    '--theme-button': p[600],
    '--theme-button-hover': p[700],
  }
}
