import { useCallback, useEffect, useState } from 'react'
import { Heading } from '@instructure/ui-heading'
import { Link } from '@instructure/ui-link'
import { Text } from '@instructure/ui-text'
import { View } from '@instructure/ui-view'
import { ScreenReaderContent } from '@instructure/ui-a11y-content'
import { errorMessage } from '../api/client'
import type { EducationalResourceItem, EducationalResourceModule } from '../api/types'
import { messages, t } from '../i18n'
import { useApp } from './AppContext'
import { LoadError, Loading } from './Feedback'

type Load = { state: 'loading' } | { state: 'error'; message: string } | { state: 'ok'; modules: EducationalResourceModule[] }

// Canvas's name for a heading inside a module.
const SUB_HEADER = 'SubHeader'

function typeLabel(type: string | undefined): string {
  if (!type) return ''
  const key = `materialType_${type}` as keyof typeof messages
  return key in messages ? messages[key] : type
}

function Item({ item }: { item: EducationalResourceItem }) {
  const title = item.title || t('materialUntitledItem')
  if (item.type === SUB_HEADER) {
    return (
      <Heading level="h4" margin="small 0 x-small">
        {title}
      </Heading>
    )
  }
  const type = typeLabel(item.type)
  return (
    <li className="quarn-material-item">
      {item.url ? (
        // Canvas pages refuse to be shown inside the tool's frame, so they open
        // in a new tab.
        <Link href={item.url} target="_blank" rel="noopener noreferrer" isWithinText={false}>
          {title}
          <ScreenReaderContent> {t('materialOpensNewTab')}</ScreenReaderContent>
        </Link>
      ) : (
        <Text>{title}</Text>
      )}
      {type && (
        <Text size="small" color="secondary">
          {t('separator')}
          {type}
        </Text>
      )}
    </li>
  )
}

// Items between two sub-headers form one list; sub-headers stand between lists.
function moduleBlocks(items: EducationalResourceItem[]): (EducationalResourceItem | EducationalResourceItem[])[] {
  const blocks: (EducationalResourceItem | EducationalResourceItem[])[] = []
  for (const item of items) {
    if (item.type === SUB_HEADER) blocks.push(item)
    else {
      const last = blocks[blocks.length - 1]
      if (Array.isArray(last)) last.push(item)
      else blocks.push([item])
    }
  }
  return blocks
}

export default function LearningMaterial() {
  const { api } = useApp()
  const [load, setLoad] = useState<Load>({ state: 'loading' })

  const fetch = useCallback(() => {
    let cancelled = false
    setLoad({ state: 'loading' })
    api.educationalResources().then(
      (modules) => !cancelled && setLoad({ state: 'ok', modules }),
      (err) => !cancelled && setLoad({ state: 'error', message: errorMessage(err) }),
    )
    return () => {
      cancelled = true
    }
  }, [api])

  useEffect(fetch, [fetch])

  return (
    <View as="section" aria-labelledby="material-heading">
      <Heading level="h2" id="material-heading" margin="0 0 small">
        {t('materialHeading')}
      </Heading>
      {load.state === 'loading' && <Loading label={t('loadingMaterial')} />}
      {load.state === 'error' && <LoadError message={load.message} onRetry={fetch} />}
      {load.state === 'ok' && load.modules.length === 0 && <Text as="p">{t('materialNone')}</Text>}
      {load.state === 'ok' &&
        load.modules.map((module, i) => (
          <View
            as="section"
            key={i}
            margin="0 0 medium"
            padding="medium"
            borderWidth="small"
            borderRadius="medium"
            aria-labelledby={`module-${i}`}
          >
            <Heading level="h3" id={`module-${i}`} margin="0 0 x-small">
              {module.name || t('materialUntitledModule')}
            </Heading>
            {!module.items || module.items.length === 0 ? (
              <Text as="p" color="secondary">
                {t('materialModuleEmpty')}
              </Text>
            ) : (
              moduleBlocks(module.items).map((block, j) =>
                Array.isArray(block) ? (
                  <ul className="quarn-material" key={j}>
                    {block.map((item, k) => (
                      <Item item={item} key={k} />
                    ))}
                  </ul>
                ) : (
                  <Item item={block} key={j} />
                ),
              )
            )}
          </View>
        ))}
    </View>
  )
}
