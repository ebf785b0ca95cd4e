import { watchEffect, onBeforeUnmount } from 'vue'
import '@/styles/print.css'

// The paper of a print page: an @page rule that lives while the page is
// open (paper size and margins are document-wide, so no page may leave its
// own behind). `pageRule` is read reactively, e.g. for a paper-size choice.
export function usePrintPage(pageRule) {
  const style = document.createElement('style')
  style.dataset.printPage = ''
  document.head.appendChild(style)
  watchEffect(() => {
    style.textContent = `@page { ${typeof pageRule === 'function' ? pageRule() : pageRule} }`
  })
  onBeforeUnmount(() => style.remove())
  return { print: () => window.print() }
}
