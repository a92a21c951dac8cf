import { Theme } from '@primeuix/styled'
import { themeOptions } from './themeOptions'

// The kit makes its theme in the page: it walks every token of the preset
// into a table and then into CSS variables, which costs the start-up time
// and megabytes the page keeps. The variables never change, so the build
// makes them, and the page gets a preset without tokens: the kit still
// writes the components' rules there, which only name the variables.

export interface ThemePreset {
  css?: unknown
  components?: Record<string, unknown>
}

// What the kit's style sheet markup holds, without the markup.
function cssOf(markup: string): string {
  return [...markup.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((m) => m[1]).join('\n')
}

// The preset's CSS variables as the kit writes them into the page: the
// primitive, semantic and global ones, then each component's.
export function themeVariablesCss(preset: ThemePreset): string {
  Theme.setTheme({ preset, options: themeOptions })
  const sheets = [Theme.getCommonStyleSheet('', {})]
  for (const name of Object.keys(preset.components ?? {}))
    sheets.push(Theme.getStyleSheet(name, {}))
  return (
    sheets
      .map(cssOf)
      .filter((css) => css !== '')
      .join('\n') + '\n'
  )
}

function plainCss(css: unknown, where: string): string | undefined {
  if (css === undefined || typeof css === 'string') return css
  throw new Error(`the theme's CSS of ${where} is not plain text`)
}

// The preset as the page needs it: only its own CSS, the preset's and each
// component's, which the kit adds to the rules it writes.
export function cssOnlyPreset(preset: ThemePreset): ThemePreset {
  const components: Record<string, unknown> = {}
  const out: ThemePreset = { components }
  const css = plainCss(preset.css, 'the preset')
  if (css !== undefined) out.css = css
  for (const [name, component] of Object.entries(preset.components ?? {})) {
    const own = plainCss((component as { css?: unknown }).css, name)
    if (own !== undefined) components[name] = { css: own }
  }
  return out
}
