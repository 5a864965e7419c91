import { defineConfig } from 'vitest/config'
import react from '@vitejs/plugin-react'
import { fileURLToPath } from 'node:url'

// Builds the single-page front end into ./static, which the service serves.
// The mock API in ./dev is used by `npm run dev` only and never built.
export default defineConfig(async ({ command }) => ({
  base: './',
  plugins: [react(), ...(command === 'serve' ? [(await import('./dev/mock-api.ts')).mockApi()] : [])],
  resolve: {
    alias: [{ find: /^core-js\/modules\/.*$/, replacement: fileURLToPath(new URL('./src/lib/no-polyfill.js', import.meta.url)) }],
  },
  build: {
    outDir: 'static',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    chunkSizeWarningLimit: 800,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
}))
