import { fileURLToPath, URL } from 'node:url'
import { cpSync, existsSync, readdirSync, statSync, mkdirSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const root = fileURLToPath(new URL('.', import.meta.url))

// The rich-text editor is served as plain files under /tinymce/ and loaded at
// run time by the pages that need it; only the minified files are shipped.
function copyTinymce() {
  const keep = (name) =>
    name.endsWith('.min.js') || name.endsWith('.min.css') || name === 'license.md' || name === 'notices.txt'
  const walk = (src, dst) => {
    for (const name of readdirSync(src)) {
      const from = join(src, name)
      const to = join(dst, name)
      if (statSync(from).isDirectory()) walk(from, to)
      else if (keep(name)) {
        mkdirSync(dirname(to), { recursive: true })
        cpSync(from, to)
      }
    }
  }
  return {
    name: 'kelvara-copy-tinymce',
    apply: 'build',
    closeBundle() {
      const src = join(root, 'node_modules/tinymce')
      if (!existsSync(src)) throw new Error('tinymce is not installed (run npm ci)')
      walk(src, join(root, 'dist/tinymce'))
    },
  }
}

export default defineConfig({
  plugins: [vue(), copyTinymce()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    chunkSizeWarningLimit: 600,
  },
  server: {
    proxy: {
      '/api': 'http://127.0.0.1:8080',
      '/storage': 'http://127.0.0.1:8080',
    },
  },
})
