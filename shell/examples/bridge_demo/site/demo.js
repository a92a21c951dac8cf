// Calls a native command, shows its reply, receives a few channel messages,
// then tells the native side it has painted.
const call = async (cmd, args = {}) =>
  JSON.parse(await window.webkit.messageHandlers.zfShell.postMessage(JSON.stringify({ cmd, args })))

const ticks = []
window.__zfShell.onChannel = (id, index, message) => {
  ticks[index] = message
  document.getElementById('channel').textContent = ticks.join(', ')
}

const reply = await call('greet', { name: 'Zelto', ticks: { __channel__: 1 } })
document.getElementById('call').textContent = 'ok' in reply ? 'answered' : 'failed'
document.getElementById('reply').textContent = reply.ok ?? reply.err
requestAnimationFrame(() =>
  requestAnimationFrame(() => call('painted', { reply: reply.ok ?? null, ticks: ticks.length })),
)
