export const PRODUCT_NAME = 'Zelto Finder'
export const MAIN_WINDOW_LABEL = 'main'
export const DEFAULT_VALUE = '-'
