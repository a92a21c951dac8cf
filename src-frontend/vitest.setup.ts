// Every request of the simulated page fails locally: a test never reaches a
// network, whatever it clicks or loads.
const settings = (
  window as unknown as { happyDOM?: { settings: { fetch: { interceptor: unknown } } } }
).happyDOM?.settings
if (settings) {
  settings.fetch.interceptor = {
    beforeAsyncRequest: async () => Response.error(),
    beforeSyncRequest: () => {
      throw new Error('network requests are blocked in tests')
    },
  }
}
