import { describe, expect, it } from 'vitest'
import { matchLocale } from '../src/i18n/matchLocale'
import { LANGUAGES } from '../src/i18n/locales'

const TAGS = Object.keys(LANGUAGES)

describe('matchLocale', () => {
  const cases: [string | null | undefined, string | null][] = [
    ['de-DE', 'de-DE'],
    ['de-de', 'de-DE'],
    ['de-AT', 'de-DE'],
    ['en-GB', 'en-US'],
    ['pt-BR', 'pt-PT'],
    ['fr-CA', 'fr-FR'],
    ['ja', 'ja-JP'],
    ['zh', 'zh-TW'],
    ['zh-Hans', 'zh-CN'],
    ['zh-Hans-HK', 'zh-CN'],
    ['zh-hant', 'zh-TW'],
    ['zh-Hant-CN', 'zh-TW'],
    ['zh-SG', 'zh-CN'],
    ['zh-HK', 'zh-TW'],
    ['zh-MO', 'zh-TW'],
    ['zh-CN', 'zh-CN'],
    ['zh-TW', 'zh-TW'],
    ['zh-Latn-SG', 'zh-CN'],
    ['ZH-cn', 'zh-CN'],
    ['fr_FR', null],
    ['sv-SE', null],
    ['', null],
    [null, null],
    [undefined, null],
  ]
  it.each(cases)('%s gives %s', (requested, expected) => {
    expect(matchLocale(requested, TAGS)).toBe(expected)
  })

  it('takes the first candidate in table order when no region fits', () => {
    expect(matchLocale('zh-419', ['zh-CN', 'zh-TW'])).toBe('zh-CN')
    expect(matchLocale('pt-AO', ['pt-BR', 'pt-PT'])).toBe('pt-BR')
  })
})
