import './styles/index.css'
import { createApp } from 'vue'
import PrimeVue from 'primevue/config'
import FloatingVue from 'floating-vue'
import App from './App.vue'
import { router } from './router'
import { createI18nInstance } from './i18n'
import { LANGUAGES, loadLocale } from './i18n/locales'
import { setGlobalI18n } from './i18n/global'
import { floatingVueOptions, primeVueOptions } from './theme/preset'
import { setupAppMenu, setupTray } from './tray'

// Every window loads this page; the route after "#" picks its page.
async function start(): Promise<void> {
  const { i18n } = await createI18nInstance({ languages: LANGUAGES, loadLocale })
  setGlobalI18n(i18n)

  const app = createApp(App)
  app.use(router)
  app.use(FloatingVue, floatingVueOptions)
  app.use(PrimeVue, primeVueOptions)
  app.use(i18n)
  app.mount('#app')

  await router.isReady()
  void setupAppMenu()
  setupTray().catch((error) => console.error('Failed to set up the tray icon:', error))
}

void start()
