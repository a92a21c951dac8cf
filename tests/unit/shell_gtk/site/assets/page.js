// The page side the backend's tests talk to: a bare client of the bridge.
const shell = window.__zfShell
window.received = {}
shell.onChannel = (id, index, message) => {
  ;(window.received[id] ??= []).push([index, message])
}
window.call = async (cmd, args) =>
  JSON.parse(await window.webkit.messageHandlers.zfShell.postMessage(JSON.stringify({ cmd, args })))
window.ready = true
