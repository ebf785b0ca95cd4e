// Icons of the question rows as CSS masks. A bank may hold a thousand
// questions; four inline SVG icons a row cost more to build, style and lay
// out than the rest of the row, while a mask of the same lucide drawing in
// the button's text colour looks the same. The drawings are rendered once
// from the lucide components, so the icons stay those of the other pages.
import { h, render } from 'vue'
import { Eye, Pencil, Copy, Trash2 } from 'lucide-vue-next'

function maskUrl(Icon) {
  const box = document.createElement('div')
  render(h(Icon, { size: 14 }), box)
  const svg = box.innerHTML
  render(null, box)
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`
}

// Custom properties for the table: `.row-icon-<name>` shows `--icon-<name>`.
export const ROW_ICONS = {
  '--icon-detail': maskUrl(Eye),
  '--icon-edit': maskUrl(Pencil),
  '--icon-duplicate': maskUrl(Copy),
  '--icon-delete': maskUrl(Trash2),
}
