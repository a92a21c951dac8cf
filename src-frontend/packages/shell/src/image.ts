import { Resource } from './core'

// An image held by the shell for this page, such as the default window icon
// that becomes the tray icon's picture.
export class Image extends Resource {}
