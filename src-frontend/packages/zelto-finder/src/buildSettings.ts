import settings from 'virtual:build-settings'

export type ReleaseChannel = 'stable' | 'testing' | 'unstable'

export interface BuildSettings {
  /** Download server of each release channel, as `https://<host>`. */
  releaseBaseUrls: Record<ReleaseChannel, string>
  privacyPolicyUrl: string
  termsOfUseUrl: string
}

export const buildSettings: BuildSettings = settings
