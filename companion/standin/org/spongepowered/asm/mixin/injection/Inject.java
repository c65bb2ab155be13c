package org.spongepowered.asm.mixin.injection;

import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/** Stand-in of the injection annotation (runtime retention, as the real one: the mixin library reads it only from the visible annotations). */
@Target(ElementType.METHOD)
@Retention(RetentionPolicy.RUNTIME)
public @interface Inject {
    String[] method();

    At[] at();

    boolean cancellable() default false;

    int require() default -1;
}
