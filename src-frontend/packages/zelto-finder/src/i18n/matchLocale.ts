const PREFERRED_REGION_BY_SCRIPT: Record<string, string> = { hans: 'CN', hant: 'TW' }
const PREFERRED_REGION_BY_REGION: Record<string, string> = { SG: 'CN', HK: 'TW', MO: 'TW' }

interface TagParts {
  language: string
  script?: string
  region?: string
}

function parseTag(tag: string): TagParts {
  const [language = '', ...subtags] = tag.split('-')
  const parts: TagParts = { language: language.toLowerCase() }
  for (const subtag of subtags) {
    if (parts.script === undefined && /^[A-Za-z]{4}$/.test(subtag)) {
      parts.script = subtag.toLowerCase()
    } else if (parts.region === undefined && /^(?:[A-Za-z]{2}|[0-9]{3})$/.test(subtag)) {
      parts.region = subtag.toUpperCase()
    }
  }
  return parts
}

// The available tag that best serves a requested language tag, or null.
export function matchLocale(
  requested: string | null | undefined,
  tags: readonly string[],
): string | null {
  if (!requested) return null
  if (tags.includes(requested)) return requested
  const wanted = parseTag(requested)
  const candidates = tags.filter((tag) => parseTag(tag).language === wanted.language)
  if (candidates.length === 0) return null
  const preferred =
    (wanted.script && PREFERRED_REGION_BY_SCRIPT[wanted.script]) ||
    (wanted.region && PREFERRED_REGION_BY_REGION[wanted.region]) ||
    wanted.region
  const byRegion = preferred
    ? candidates.find((tag) => parseTag(tag).region === preferred)
    : undefined
  return byRegion ?? candidates[0] ?? null
}
