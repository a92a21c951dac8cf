export type MessageTable = { [key: string]: string | MessageTable }
export type LocaleModule = { default: MessageTable }

// Table order matters: it decides which table a bare language tag gets.
export const LANGUAGES: Readonly<Record<string, string>> = {
  'en-US': 'English',
  'zh-TW': '繁體中文',
  'zh-CN': '简体中文',
  'ja-JP': '日本語',
  'ko-KR': '한국어',
  'de-DE': 'Deutsch',
  'fr-FR': 'Français',
  'it-IT': 'Italiano',
  'nl-NL': 'Nederlands',
  'pt-PT': 'Português',
  'es-ES': 'Español',
}

// One chunk per table, fetched only when a page asks for it.
const modules = import.meta.glob<LocaleModule>('../locales/*.json')

export function loadLocale(tag: string): Promise<LocaleModule> {
  const load = modules[`../locales/${tag}.json`]
  return load ? load() : Promise.reject(new Error(`no message table for ${tag}`))
}
