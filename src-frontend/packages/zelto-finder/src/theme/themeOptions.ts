// The kit's theme options, one fact for the build that makes the theme's
// variables and for the page that writes the components' rules.
export const themeOptions = {
  prefix: 'p',
  // Nothing sets this class, so only the light scheme is ever active.
  darkModeSelector: '.z-dark',
  cssLayer: { name: 'primevue', order: 'theme, base, primevue, components, utilities' },
}
