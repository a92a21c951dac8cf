import './styles/index.css'
import { createApp } from 'vue'
import PrimeVue from 'primevue/config'
import App from './App.vue'
import { preloadRoute, router } from './router'
import { createI18nInstance } from './i18n'
import { LANGUAGES, loadLocale } from './i18n/locales'
import { setGlobalI18n } from './i18n/global'
import { floatingVueOptions, primeVueOptions } from './theme/options'
import { setupAppMenu, setupTray } from './tray'
import { installTooltips } from './directives/tooltip'

// Every window loads this page; the route after "#" picks its page.
// The "zf:" marks let the start-up benchmark see where the time goes.
async function start(): Promise<void> {
  // Asks for the message table at once, then for the route's page code, so
  // both load side by side instead of one after the other.
  const tables = createI18nInstance({ languages: LANGUAGES, loadLocale })
  preloadRoute(router, router.options.history.location)
  const { i18n } = await tables
  performance.mark('zf:table')
  setGlobalI18n(i18n)

  const app = createApp(App)
  app.use(router)
  installTooltips(app, floatingVueOptions)
  app.use(PrimeVue, primeVueOptions)
  app.use(i18n)
  app.mount('#app')
  performance.mark('zf:mounted')

  await router.isReady()
  performance.mark('zf:routed')
  void setupAppMenu()
  setupTray().catch((error) => console.error('Failed to set up the tray icon:', error))
}

void start()
