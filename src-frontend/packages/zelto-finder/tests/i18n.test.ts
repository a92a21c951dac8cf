import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createI18nInstance, LOCALE_COOKIE } from '../src/i18n'
import { LANGUAGES, loadLocale } from '../src/i18n/locales'
import { bus } from '../src/eventBus'
import { flush } from './helpers'

function clearCookie() {
  document.cookie = `${LOCALE_COOKIE}=; expires=Thu, 01 Jan 1970 00:00:00 GMT`
}

function cookieValue(): string | undefined {
  return document.cookie
    .split('; ')
    .find((c) => c.startsWith(`${LOCALE_COOKIE}=`))
    ?.slice(LOCALE_COOKIE.length + 1)
}

function openPage(address: string) {
  window.history.replaceState({ keep: 'me' }, '', address)
}

function browserLanguage(language: string) {
  vi.spyOn(window.navigator, 'language', 'get').mockReturnValue(language)
}

const create = () => createI18nInstance({ languages: LANGUAGES, loadLocale })

beforeEach(() => {
  clearCookie()
  openPage('/index.html')
  browserLanguage('en-US')
})

afterEach(() => {
  clearCookie()
  bus.all.clear()
})

describe('choosing the locale', () => {
  it('takes the query parameter, stores it in the cookie and removes it from the address', async () => {
    openPage('/index.html?locale=ko-KR&x=1#/scan')
    const { i18n } = await create()
    expect(i18n.global.locale.value).toBe('ko-KR')
    expect(cookieValue()).toBe('ko-KR')
    expect(window.location.search).toBe('?x=1')
    expect(window.location.hash).toBe('#/scan')
    expect(window.history.state).toEqual({ keep: 'me' })

    // A later load without the parameter finds the cookie.
    openPage('/index.html')
    browserLanguage('de-DE')
    expect((await create()).i18n.global.locale.value).toBe('ko-KR')
  })

  it('gives en-US for a query value that matches nothing and leaves the cookie alone', async () => {
    document.cookie = `${LOCALE_COOKIE}=ko-KR`
    openPage('/index.html?locale=xx-YY')
    expect((await create()).i18n.global.locale.value).toBe('en-US')
    expect(cookieValue()).toBe('ko-KR')
    expect(window.location.search).toBe('')
  })

  it('gives en-US for an empty query value whatever the cookie and language say', async () => {
    document.cookie = `${LOCALE_COOKIE}=ko-KR`
    browserLanguage('ja-JP')
    openPage('/index.html?locale=')
    expect((await create()).i18n.global.locale.value).toBe('en-US')
    expect(cookieValue()).toBe('ko-KR')
  })

  it('matches the query value and stores the matched tag', async () => {
    openPage('/index.html?locale=zh-Hant-HK')
    expect((await create()).i18n.global.locale.value).toBe('zh-TW')
    expect(cookieValue()).toBe('zh-TW')
  })

  it('falls back to the web view language without a query or cookie', async () => {
    browserLanguage('fr-CA')
    expect((await create()).i18n.global.locale.value).toBe('fr-FR')
    expect(cookieValue()).toBeUndefined()
    browserLanguage('sv-SE')
    expect((await create()).i18n.global.locale.value).toBe('en-US')
  })

  it('holds only the chosen table', async () => {
    const loader = vi.fn(loadLocale)
    browserLanguage('nl-NL')
    const { i18n } = await createI18nInstance({ languages: LANGUAGES, loadLocale: loader })
    expect(loader.mock.calls).toEqual([['nl-NL']])
    expect(i18n.global.availableLocales).toEqual(['nl-NL'])
  })

  it('stops when the chosen table cannot be loaded', async () => {
    const failing = () => Promise.reject(new Error('missing asset'))
    await expect(createI18nInstance({ languages: LANGUAGES, loadLocale: failing })).rejects.toThrow(
      'missing asset',
    )
  })
})

describe('texts', () => {
  it('takes the singular form for 1 only, and fills placeholders', async () => {
    const { t } = (await create()).i18n.global
    expect(t('_finder.devices', 0)).toBe('devices')
    expect(t('_finder.devices', 1)).toBe('device')
    expect(t('_finder.devices', 2)).toBe('devices')
    expect(t('_scan.rangeTooLarge', { max: 1024 })).toBe(
      'The selected range exceeds the limit of 1024 addresses. Please choose a smaller range.',
    )
    expect(t('_about.rightReserved', { year: 2031 })).toContain('2031')
  })

  it('uses the plural forms of the chosen table', async () => {
    browserLanguage('de-DE')
    const { t } = (await create()).i18n.global
    expect([0, 1, 2].map((n) => t('_finder.devices', n))).toEqual(['Geräte', 'Gerät', 'Geräte'])
  })
})

describe('language:change', () => {
  it('switches to the matched table and stores it in the cookie', async () => {
    const { i18n } = await create()
    bus.emit('language:change', { locale: 'es' })
    await vi.waitFor(() => expect(i18n.global.locale.value).toBe('es-ES'))
    expect(i18n.global.t('save')).toBe('Guardar')
    expect(cookieValue()).toBe('es-ES')
  })

  it('ignores a tag without a table and logs a failed load', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    let fail = false
    const loader = (tag: string) => (fail ? Promise.reject(new Error('gone')) : loadLocale(tag))
    const { i18n } = await createI18nInstance({ languages: LANGUAGES, loadLocale: loader })
    bus.emit('language:change', { locale: 'sv-SE' })
    await flush()
    expect(i18n.global.locale.value).toBe('en-US')
    expect(error).not.toHaveBeenCalled()

    fail = true
    bus.emit('language:change', { locale: 'it-IT' })
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith(
        '[createI18nInstance] failed to apply language change',
        expect.any(Error),
      ),
    )
    expect(i18n.global.locale.value).toBe('en-US')
  })
})
