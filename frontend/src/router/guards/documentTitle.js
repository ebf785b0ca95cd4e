const PRODUCT = 'Kelvara'

// After every navigation the document title names the page.
export function installDocumentTitle(router) {
  router.afterEach((to) => {
    const title = to.meta?.title
    document.title = title ? `${title} - ${PRODUCT}` : PRODUCT
  })
}
