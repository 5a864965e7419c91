import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { InstUISettingsProvider } from '@instructure/emotion'
import { canvas } from '@instructure/ui-themes'
import { App } from './components/App'
import { browserSessionEnvironment, takeSession } from './lib/session'
import { messages } from './i18n'
import './styles.css'

const sessionId = takeSession(browserSessionEnvironment())
document.documentElement.lang = messages.locale

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <InstUISettingsProvider theme={canvas}>
      <App sessionId={sessionId} />
    </InstUISettingsProvider>
  </StrictMode>,
)
