// Raw and Brotli-compressed size of every file of the built front end, as
// the program embeds them (Brotli at its highest quality).
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative, sep } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

const root = process.argv[2] ?? new URL('../packages/zelto-finder/dist', import.meta.url).pathname

function* files(dir) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) yield* files(path)
    else yield path
  }
}

const rows = [...files(root)].map((path) => {
  const bytes = readFileSync(path)
  const brotli = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length
  return { key: '/' + relative(root, path).split(sep).join('/'), raw: bytes.length, brotli }
})

const width = Math.max(...rows.map((r) => r.key.length), 5)
const line = (key, raw, brotli) =>
  `${key.padEnd(width)}  ${String(raw).padStart(9)}  ${String(brotli).padStart(9)}`
console.log(line('file', 'raw', 'brotli'))
for (const r of rows) console.log(line(r.key, r.raw, r.brotli))
const total = (field) => rows.reduce((sum, r) => sum + r[field], 0)
console.log(line(`total (${rows.length} files)`, total('raw'), total('brotli')))
