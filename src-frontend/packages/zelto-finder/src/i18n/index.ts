import { createI18n, type I18n } from 'vue-i18n'
import Cookies from 'universal-cookie'
import { bus } from '../eventBus'
import { matchLocale } from './matchLocale'
import type { LocaleModule, MessageTable } from './locales'

export const LOCALE_COOKIE = 'locale'
const LOCALE_QUERY = 'locale'

export type ZfI18n = I18n<
  Record<string, MessageTable>,
  Record<string, never>,
  Record<string, never>,
  string,
  false
>

export interface CreateI18nOptions {
  languages: Readonly<Record<string, string>>
  loadLocale: (tag: string) => Promise<LocaleModule>
  fallbackLang?: string
}

export interface I18nSetup {
  i18n: ZfI18n
  AVAILABLE_LOCALES: { key: string; label: string }[]
  setLanguage: (tag: string) => Promise<void>
}

function readLocaleCookie(cookies: Cookies): string | undefined {
  const value: unknown = cookies.get(LOCALE_COOKIE, { doNotParse: true })
  return typeof value === 'string' ? value : undefined
}

function writeLocaleCookie(cookies: Cookies, tag: string): void {
  // No expiry, path or other attributes: a session-less cookie of the origin.
  cookies.set(LOCALE_COOKIE, tag)
}

// The locale parameter is read once and then taken out of the address so a
// later reload does not force it again.
function takeQueryLocale(): string | null {
  const url = new URL(window.location.href)
  if (!url.searchParams.has(LOCALE_QUERY)) return null
  const value = url.searchParams.get(LOCALE_QUERY) ?? ''
  url.searchParams.delete(LOCALE_QUERY)
  window.history.replaceState(window.history.state, '', url.href)
  return value
}

export async function createI18nInstance(options: CreateI18nOptions): Promise<I18nSetup> {
  const fallbackLang = options.fallbackLang ?? 'en-US'
  const tags = Object.keys(options.languages)
  const cookies = new Cookies()

  const queryValue = takeQueryLocale()
  const cookieValue = readLocaleCookie(cookies)
  const requested =
    queryValue !== null ? queryValue : cookieValue !== undefined ? cookieValue : navigator.language
  const matched = matchLocale(requested, tags)
  const chosen = matched ?? fallbackLang
  if (queryValue !== null && matched !== null) writeLocaleCookie(cookies, matched)

  const table = (await options.loadLocale(chosen)).default
  const i18n = createI18n({
    legacy: false,
    globalInjection: true,
    locale: chosen,
    fallbackLocale: fallbackLang,
    messages: { [chosen]: table },
    missingWarn: false,
    fallbackWarn: false,
  }) as unknown as ZfI18n

  const setLanguage = async (tag: string): Promise<void> => {
    const next = matchLocale(tag, tags)
    if (next === null) return
    writeLocaleCookie(cookies, next)
    if (!i18n.global.availableLocales.includes(next)) {
      i18n.global.setLocaleMessage(next, (await options.loadLocale(next)).default)
    }
    i18n.global.locale.value = next
  }

  bus.on('language:change', ({ locale }) => {
    setLanguage(locale).catch((error) => {
      console.error('[createI18nInstance] failed to apply language change', error)
    })
  })

  return {
    i18n,
    AVAILABLE_LOCALES: tags.map((key) => ({ key, label: options.languages[key] ?? key })),
    setLanguage,
  }
}
