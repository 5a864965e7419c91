import type { ReactNode } from 'react'
import { Heading } from '@instructure/ui-heading'
import { View } from '@instructure/ui-view'

// One titled part of the group screen; its heading names the region.
export function Section({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  return (
    <View
      as="section"
      aria-labelledby={`${id}-heading`}
      margin="medium 0"
      padding="medium"
      borderWidth="small"
      borderRadius="medium"
      background="primary"
    >
      <Heading level="h3" id={`${id}-heading`} margin="0 0 small">
        {title}
      </Heading>
      {children}
    </View>
  )
}
