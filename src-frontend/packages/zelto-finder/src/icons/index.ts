import { defineComponent, h, type Component } from 'vue'

// Icons are drawn from the SVG files beside this module on a 16 by 16 box;
// they take the colour of their text.
const sources = import.meta.glob<string>('./*.svg', {
  query: '?raw',
  import: 'default',
  eager: true,
})

// "delete-bin-5-line" gives DeleteBin5LineIcon, "info2" gives Info2Icon.
export function iconKey(baseName: string): string {
  return (
    baseName
      .split(/[-_]/)
      .filter((part) => part !== '')
      .map((part) => part.charAt(0).toUpperCase() + part.slice(1).toLowerCase())
      .join('') + 'Icon'
  )
}

function innerMarkup(source: string): string {
  const open = source.indexOf('>', source.indexOf('<svg'))
  const close = source.lastIndexOf('</svg>')
  return source.slice(open + 1, close).trim()
}

function iconComponent(name: string, markup: string): Component {
  return defineComponent({
    name,
    setup() {
      return () =>
        h('svg', {
          xmlns: 'http://www.w3.org/2000/svg',
          viewBox: '0 0 16 16',
          width: '16',
          height: '16',
          fill: 'none',
          class: 'z-svg fill-current',
          innerHTML: markup,
        })
    },
  })
}

export const icons: Readonly<Record<string, Component>> = Object.fromEntries(
  Object.entries(sources).map(([path, source]) => {
    const baseName = path.replace(/^.*\//, '').replace(/\.svg$/, '')
    const key = iconKey(baseName)
    return [key, iconComponent(key, innerMarkup(source))]
  }),
)

export const ArrowDownSLineIcon = icons.ArrowDownSLineIcon!
export const LoadingIcon = icons.LoadingIcon!
export const SearchIcon = icons.SearchIcon!
