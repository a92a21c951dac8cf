import { describe, expect, it } from 'vitest'
import { LANGUAGES, loadLocale, type MessageTable } from '../src/i18n/locales'

function leaves(table: MessageTable, prefix = ''): [string, string][] {
  return Object.entries(table).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value]] : leaves(value, `${prefix}${key}.`),
  )
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

describe('message tables', async () => {
  const tables = Object.fromEntries(
    await Promise.all(
      Object.keys(LANGUAGES).map(async (tag) => [tag, (await loadLocale(tag)).default] as const),
    ),
  )
  const english = leaves(tables['en-US']!)

  it('has eleven tables of 123 keys each', () => {
    expect(Object.keys(tables)).toHaveLength(11)
    expect(english).toHaveLength(123)
  })

  it.each(Object.keys(LANGUAGES))(
    '%s holds the same keys in the same order with the en-US placeholders',
    (tag) => {
      const table = leaves(tables[tag]!)
      expect(table.map(([key]) => key)).toEqual(english.map(([key]) => key))
      for (const [index, [key, text]] of table.entries()) {
        const englishText = english[index]![1]
        expect(placeholders(text), `${tag} ${key}`).toEqual(placeholders(englishText))
        expect(text.includes(' | '), `${tag} ${key} plural forms`).toBe(englishText.includes(' | '))
        expect(text.trim(), `${tag} ${key}`).not.toBe('')
      }
    },
  )

  it('keeps the product and family names untranslated', () => {
    for (const [tag, table] of Object.entries(tables)) {
      const texts = Object.fromEntries(leaves(table))
      expect(texts['_scan.quit'], tag).toContain('Zelto Finder')
      expect(texts['_finder.status.uninitialized'], tag).toContain('Vyr')
    }
  })

  it('gives both plural forms the same word in the CJK tables', () => {
    for (const tag of ['zh-TW', 'zh-CN', 'ja-JP', 'ko-KR']) {
      for (const [key, text] of leaves(tables[tag]!).filter(([, t]) => t.includes(' | '))) {
        const [one, other] = text.split(' | ')
        expect(one, `${tag} ${key}`).toBe(other)
      }
    }
  })

  it('carries the telling rows as given', () => {
    const text = (tag: string, key: string) => Object.fromEntries(leaves(tables[tag]!))[key]
    expect(text('ja-JP', '_update.isAvailable')).toBe('が利用可能です。')
    expect(text('ko-KR', '_scan.rangeTooLarge')).toBe(
      '선택한 범위가 최대 {max}개 주소 제한을 초과합니다. 더 작은 범위를 선택해 주십시오.',
    )
    expect(text('it-IT', '_scan.rangeTooLarge')).toBe(
      'L’intervallo selezionato supera il limite di {max} indirizzi. Scegli un intervallo più piccolo.',
    )
    expect(text('de-DE', '_finder.devices')).toBe('Gerät | Geräte')
    expect(text('zh-TW', '_finder.devices')).toBe('裝置 | 裝置')
    for (const tag of ['de-DE', 'fr-FR']) {
      expect(text(tag, '_about.version')).toBe('Version')
      expect(text(tag, '_finder.device.version')).toBe('Version')
    }
  })
})
