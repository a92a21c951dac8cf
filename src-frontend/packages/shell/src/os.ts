import { shellPageData } from './core'

export type Platform = 'linux' | 'macos' | 'windows' | (string & {})

// Read from the data the shell puts in every page, so it needs no call.
export function platform(): Platform {
  const value = shellPageData().os?.platform
  if (typeof value !== 'string') throw new Error('the platform is not known in this page')
  return value
}
