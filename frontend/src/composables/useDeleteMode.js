import { ref, watch, onMounted, onBeforeUnmount } from 'vue'

// Removing pieces of a printed sheet by clicking them, with undo. The sheet's
// DOM is changed directly: its owner must not re-render it while removals
// exist (toggles act through classes on an outer element only).

const PIECE = 'del-piece'
const FORMULA = '.katex-display, .katex'
const BLOCKS = 'p, img, table, li, tr, h1, h2, h3, h4, h5, h6, blockquote, pre, hr, figure'
const SKIP = `.katex, script, style, .${PIECE}, [data-delete-skip]`

// Every non-blank text of the sheet outside formulas, scripts and styles
// in a span of its own, so that a click can take exactly that piece.
function wrapPieces(root) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      if (!node.nodeValue.trim()) return NodeFilter.FILTER_REJECT
      const parent = node.parentElement
      return !parent || parent.closest(SKIP) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT
    },
  })
  const texts = []
  while (walker.nextNode()) texts.push(walker.currentNode)
  for (const text of texts) {
    const span = document.createElement('span')
    span.className = PIECE
    text.replaceWith(span)
    span.appendChild(text)
  }
}

const isBlank = (n) => n && n.nodeType === Node.TEXT_NODE && !n.nodeValue.trim()
const isBreak = (n) => n && n.nodeType === Node.ELEMENT_NODE && n.nodeName === 'BR'

function neighbour(node, dir) {
  let n = dir === 'next' ? node.nextSibling : node.previousSibling
  while (isBlank(n)) n = dir === 'next' ? n.nextSibling : n.previousSibling
  return n
}

// The line break that goes with a removed text piece: the following one
// when there is one, else the preceding one.
function breakBeside(piece) {
  const next = neighbour(piece, 'next')
  if (isBreak(next)) return [next]
  const prev = neighbour(piece, 'prev')
  return isBreak(prev) ? [prev] : []
}

function isContainerWithChildren(el) {
  return el.children.length > 0 && getComputedStyle(el).display !== 'inline'
}

// What a click at `target` removes, in order of preference; [] for nothing.
export function removalFor(root, target) {
  if (!(target instanceof Element) || target === root || !root.contains(target)) return []
  const formula = target.closest(FORMULA)
  if (formula && root.contains(formula)) return [formula.closest('.katex-display') || formula]
  const piece = target.closest(`.${PIECE}`)
  if (piece && root.contains(piece)) return [piece, ...breakBeside(piece)]
  const block = target.closest(BLOCKS)
  if (block && block !== root && root.contains(block)) return [block]
  return isContainerWithChildren(target) ? [] : [target]
}

export function useDeleteMode(rootRef) {
  const active = ref(false)
  const removals = ref([]) // each: the nodes of one click with where they stood

  // Nodes are noted one by one just before each leaves, so that undoing in
  // reverse order finds every reference node back in place.
  function remove(nodes) {
    if (!nodes.length) return
    const entries = []
    for (const node of nodes) {
      if (!node.parentNode) continue
      entries.push({ node, parent: node.parentNode, next: node.nextSibling })
      node.remove()
    }
    if (entries.length) removals.value.push(entries)
  }

  function undo() {
    const entries = removals.value.pop()
    if (!entries) return
    for (let i = entries.length - 1; i >= 0; i--) {
      const { node, parent, next } = entries[i]
      parent.insertBefore(node, next && next.parentNode === parent ? next : null)
    }
  }

  function forget() {
    removals.value = []
  }

  function onClick(event) {
    if (!active.value || !rootRef.value) return
    const nodes = removalFor(rootRef.value, event.target)
    if (!nodes.length) return
    event.preventDefault()
    event.stopPropagation()
    remove(nodes)
  }

  function onKey(event) {
    if (!active.value) return
    if ((event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === 'z') {
      event.preventDefault()
      undo()
    }
  }

  watch(active, (on) => {
    if (on && rootRef.value) wrapPieces(rootRef.value)
  })

  onMounted(() => window.addEventListener('keydown', onKey))
  onBeforeUnmount(() => window.removeEventListener('keydown', onKey))

  return { active, removals, remove, undo, forget, onClick }
}
